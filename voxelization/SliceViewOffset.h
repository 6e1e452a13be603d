// The height at which the slice view shows a node's grids, for readers that should not parse the
// grid records (the viewport renderer): 0 for a node without grids.
#pragma once

namespace SceneGraph {
class Node;
}

namespace Voxelization {

float NodeSliceViewOffsetZ(const SceneGraph::Node& node);

}  // namespace Voxelization
