// Slicing of a whole tray, the first half of the slice request: every visible, in-tray object
// directly under the scene root that holds no grids yet is sliced (one ModelSlicingJob per model,
// assemblies' unsliced models included) and every such assembly gets its parts' grids combined.
// The results are stored in the objects' VoxelGridsComponents in an edit of the snapshot, which
// the job hands back with the list of sliced root objects; the caller wraps them and commits.
// Objects that already hold grids are left as they are, so only invalidated objects are sliced
// again. A failed or canceled run leaves nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"
#include "voxelization/AssemblyGridCombination.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

class TraySlicingJob {
public:
    using AssemblyEntry = Voxelization::AssemblyEntry;

    // The wrapping and support the request asks for after slicing count in the memory check.
    TraySlicingJob(const SceneGraph::ImmutableSceneGraph& scene, const SlicingSettings& settings,
                   const WrappingSettings& wrapping = {}, const SupportSettings& support = {});
    TraySlicingJob(const TraySlicingJob&) = delete;
    TraySlicingJob& operator=(const TraySlicingJob&) = delete;
    ~TraySlicingJob();

    // Job worker: ends Completed, Failed ("Slicing of <name> failed." or "Combining of grids into
    // an assembly failed.", with the step's message) or Canceled.
    Base::JobEndIndicator Run(Base::JobHandle handle);

    // The edit with the results, moved out; null unless Run completed after slicing something.
    std::unique_ptr<SceneGraph::MutableSceneGraph> GetSceneGraph();
    // The root objects chosen for slicing, in the root's child order; moved out.
    std::vector<std::uint32_t> GetObjectRootNodeIds();

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The least memory slicing the tray's unsliced objects holds at once, in bytes: until the last
// model is sliced, every model to slice keeps its distance field, a tree with at least one node
// of every level (two where the model spans more than one node), whatever its shape. The real
// figure is higher, often far higher.
std::uint64_t TraySlicingMemoryFloor(const SceneGraph::ImmutableSceneGraph& scene,
                                     const SlicingSettings& settings);

// The memory slicing the tray's unsliced objects holds at most, in bytes, as estimated from the
// triangles of each model (the band around its surface in every grid that slicing keeps until the
// end, and the nodes above the band, never more than its box reaches into), from the working
// copies of the largest model while it is sliced and wrapped, from the support below each object
// when `support` asks for it (the columns under the object's surface and its shell, down to the
// bottom level), and from the layers of the models' footprint that the export of the slices draws
// at a time. The shell is the one the settings' distance-field reach leaves room for
// (LimitDistanceFieldReach); `wrapping` tells how it lies under the object. Measured against real
// runs it lies above what slicing holds, by less than half as much again. Other jobs that create
// grids of the same kind may use it to check their own work.
std::uint64_t TraySlicingMemoryEstimate(const SceneGraph::ImmutableSceneGraph& scene,
                                        const SlicingSettings& settings,
                                        const WrappingSettings& wrapping = {},
                                        const SupportSettings& support = {});

// Why the tray cannot be sliced in the memory the settings allow (or, without a budget, in what
// the machine has left), by TraySlicingMemoryEstimate: empty when it may be. The slicing job
// refuses such a tray before it slices anything.
std::string TrayMemoryRefusal(const SceneGraph::ImmutableSceneGraph& scene,
                              const SlicingSettings& settings,
                              const WrappingSettings& wrapping = {},
                              const SupportSettings& support = {});

}  // namespace Voxelization
