/*
 * Sets up and runs the wrap/support step for one object. It first checks that the newest label
 * grid and the distance field exist, then builds an empty wrap/support label grid that shares the
 * label grid's transform, and an occupancy mask derived from the label grid. Two sub-jobs write
 * into that grid and grow that same mask in a fixed order: first the clear/support shell, then the
 * support below. Because of this order, the support below treats the shell as occupied. Running
 * out of memory is rethrown, while cancellation or failure ends the job before the grids are
 * touched. Only when both steps succeed are the histogram and the active-voxel metadata refreshed
 * and the grid stored.
 */
#include "voxelization/WrapSupportJob.h"

#include <openvdb/tools/Prune.h>

#include <memory>
#include <string>
#include <utility>

#include "voxelization/ComputedLabels.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SubJobEnd.h"
#include "voxelization/SupportBelow.h"
#include "voxelization/TreeRelease.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapLabelGrid.h"

namespace Voxelization {

namespace {

// A boolean grid whose active voxels are exactly the label grid's (its computed labels
// included), in its index space.
std::shared_ptr<openvdb::BoolGrid> occupancyMask(const LabelGrid& labels) {
    // Starts from an empty mask. When the labels have computed layers, their occupancy grid
    // replaces it, so voxels that are not stored in the tree still count as occupied.
    auto mask = openvdb::BoolGrid::create(false);
    if (labels.computed) mask = labels.computed->Occupancy();
    // The transform is set after the possible replacement, so both branches end up in the label
    // grid's index space.
    mask->setTransform(labels.transform().copy());
    // Only topology is merged, so the label values do not matter: every active voxel of the stored
    // tree becomes an active mask voxel.
    mask->tree().topologyUnion(labels.tree());
    // Collapses uniform regions into tiles, so a solid object costs far fewer mask leaves.
    openvdb::tools::prune(mask->tree());
    return mask;
}

}  // namespace

Base::JobEndIndicator WrapSupportJob(Base::JobHandle handle, const WrappingSettings& wrapping,
                                     const SupportSettings& support, VoxelGrids& grids) {
    // The order matters: short-circuiting ensures GetVersionedGridsNewest is reached only when an
    // iteration exists, and GetConstantGrids only when constant grids exist.
    if (grids.GetVersionedGridsLatestIteration() < 0 ||
        !grids.GetVersionedGridsNewest().labelGrid || !grids.HasConstantGrids() ||
        !grids.GetConstantGrids().distanceField) {
        return handle.Failed("The object has no label grid and distance field to wrap.");
    }
    LabelGrid& labels = *grids.GetVersionedGridsNewest().labelGrid;
    const std::shared_ptr<const openvdb::FloatGrid> distanceField =
        grids.GetConstantGrids().distanceField;

    // The new grid starts empty, and the object's own label grid is only read from then on.
    std::shared_ptr<LabelGrid> wrapSupportGrid =
        LabelGrid::create(labels, LabelGrid::TagShareTransform());
    // One positive thickness is enough to run the shell step. For example, transparent 0.5 with
    // support 0 still wraps.
    const bool wraps = wrapping.supportWrapMM > 0.0f || wrapping.transparentWrapMM > 0.0f;
    // Without a shell or support there is nothing to grow.
    std::shared_ptr<openvdb::BoolGrid> mask;
    // Dropped without allocating, also when a step has run out of memory.
    const ReleaseAtExit<openvdb::BoolGrid> releaseMask(mask);
    // The mask is built only when a step will use it; otherwise it stays null.
    if (wraps || support.supportBelow != 0) mask = occupancyMask(labels);

    if (handle.IsCanceled()) return handle.Canceled();
    // 0.1 marks the mask as done. The sub-jobs then report into 0.1 to 0.5 and 0.5 to 0.9.
    handle.Progress(0.1f);

    if (wraps) {
        auto wrap = handle.AddSubJob(FailOnOutOfMemory(
                                         [&](Base::JobHandle step) {
                                             return WrapLabelGrid(step, wrapping, distanceField,
                                                                  mask, wrapSupportGrid);
                                         },
                                         WrappingOutOfMemoryText),
                                     {0.1f, 0.5f}, Base::JobType::WrapObject, true);
        const Base::MemoryWatch watch;
        wrap->Run();
        // Passed on as such, with the step's text, so that the caller names the object.
        if (RanOutOfMemory(*wrap, watch)) throw OutOfMemory(WrappingOutOfMemoryText);
        // Returning here leaves the grids with their previous wrap/support grid. The half-filled
        // new grid is dropped with the local pointer.
        if (wrap->GetStatus() == Base::JobStatus::Canceled) return handle.Canceled();
        if (wrap->GetStatus() == Base::JobStatus::Failed) {
            return handle.Failed(FailureText("Wrapping failed.", *wrap));
        }
    }

    if (support.supportBelow != 0) {
        auto project =
            handle.AddSubJob(FailOnOutOfMemory(
                                 [&](Base::JobHandle step) {
                                     // Receives the mask as the shell step left it, so support is
                                     // projected from beneath the shell as well as the object.
                                     return SupportJobWorker(support, mask, wrapSupportGrid)(step);
                                 },
                                 SupportOutOfMemoryText),
                             {0.5f, 0.9f}, Base::JobType::ProjectSupport, true);
        const Base::MemoryWatch watch;
        project->Run();
        if (RanOutOfMemory(*project, watch)) throw OutOfMemory(SupportOutOfMemoryText);
        if (project->GetStatus() == Base::JobStatus::Canceled) return handle.Canceled();
        if (project->GetStatus() == Base::JobStatus::Failed) {
            return handle.Failed(FailureText("Support generation failed.", *project));
        }
    }

    // The histogram is computed before the last cancellation check. A cancel arriving during it
    // still discards the grid.
    wrapSupportGrid->UpdateHistogram();
    if (handle.IsCanceled()) return handle.Canceled();
    UpdateActiveVoxelMeta(*wrapSupportGrid);
    // This is the only point at which the object's grids change.
    grids.SetWrapSupportGrid(std::move(wrapSupportGrid));
    return handle.Completed();
}

}  // namespace Voxelization
