// The grid records' headers (OpenVDB) stay in this file, away from Qt's keywords.
#include "voxelization/VoxelGrids.h"

#include "components/VoxelGridStatus.h"
#include "scenegraph/Node.h"

namespace SliceTest {

void MarkSliced(SceneGraph::Node& node) {
    Component::EditVoxelGridsComponent(node).voxelGrids = std::make_shared<Voxelization::VoxelGrids>();
}

}  // namespace SliceTest
