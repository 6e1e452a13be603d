// Combination of an assembly's grids, the last step of tray slicing: an assembly prints as one
// object. The label grids of its parts are shifted into the assembly's local space and merged
// (where parts overlap, the part combined first keeps its voxels), their coarse distance fields
// are shifted the same way and joined by a signed-distance union. A combined part's own grids are
// released, unless the part holds imported slices.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "base/Job.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"
#include "scenegraph/Node.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

class VoxelGrids;

// An assembly to combine and the nodes whose grids make it up, in walk order.
struct AssemblyEntry {
    std::uint32_t assemblyId = 0;
    std::vector<std::uint32_t> partIds;
};

struct AssemblyGrids {
    openvdb::FloatGrid::Ptr distanceField;
    LabelGrid::Ptr labelGrid;
};

// Job worker. Reads the parts' boxes and transforms from the snapshot and their grids from the
// edit, where it also releases them; fills `grids` (an empty grids object of the assembly).
// Ends Completed or Canceled; a failure of the grid library escapes as an exception.
Base::JobEndIndicator CombineAssemblyGrids(const SceneGraph::ImmutableSceneGraph& scene,
                                           SceneGraph::MutableSceneGraph& edit,
                                           const SlicingSettings& settings, Base::JobHandle handle,
                                           const AssemblyEntry& entry, VoxelGrids& grids);

// Installs the assembly's empty "distanceField" (background: the largest float) and a new
// iteration with an empty label grid of the print voxel size and the printer's materials.
AssemblyGrids CreateAssemblyGrids(const SlicingSettings& settings, VoxelGrids& grids);

// Where the part's origin lies relative to the assembly's origin, along the world axes: the
// part's translation within the assembly, turned and scaled by the assembly's own transform.
Eigen::Vector3f PartOffsetInAssembly(const SceneGraph::ImmutableSceneGraph& scene,
                                     const SceneGraph::Node& part, std::uint32_t assemblyId);

}  // namespace Voxelization
