// The height at which the slice view shows a sliced object's grids (0 for an object without
// grids). Kept apart so that only one source of the renderer reads the grid records.
#pragma once

namespace SceneGraph {
class Node;
}

namespace Viewport {

float NodeSliceViewOffsetZ(const SceneGraph::Node& node);

}  // namespace Viewport
