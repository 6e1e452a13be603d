/*
 * Delegates a node's slice-view height to Component::SliceViewOffsetZ; nothing else is computed
 * here.
 */
#include "rendering/vulkan/SliceViewOffset.h"

#include "components/VoxelGridStatus.h"
#include "voxelization/VoxelGrids.h"

namespace Viewport {

float NodeSliceViewOffsetZ(const SceneGraph::Node& node) {
    return Component::SliceViewOffsetZ(node);
}

}  // namespace Viewport
