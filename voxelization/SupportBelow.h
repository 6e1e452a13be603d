// Support below an object: the last step of wrapping a sliced object (after its clear and support
// shell). In every vertical column of the occupancy mask, each empty voxel below the column's
// highest occupied voxel is filled with support material, down to a common floor N layers under
// the lowest occupied voxel of the whole object. The support labels go into the object's
// wrap/support grid and the filled voxels into the mask. Without a support material in the
// grid's material list nothing is placed.
#pragma once

#include "voxelization/GridTypes.h"

#include <cstdint>
#include <memory>

#include "base/Job.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

// The worker of the "Projecting Support" step. Only supportBelow == 1 generates support; any other
// value gives a worker that completes at once.
Base::JobWorker SupportJobWorker(const SupportSettings& settings,
                                 std::shared_ptr<openvdb::BoolGrid> mask,
                                 std::shared_ptr<LabelGrid> wrapSupportGrid);

// Ends Completed or Canceled. On Canceled, the wrap/support grid is unchanged (the mask may have
// grown when the cancellation came between the two merges).
Base::JobEndIndicator GenerateSupportBelow(Base::JobHandle handle,
                                           const std::shared_ptr<openvdb::BoolGrid>& mask,
                                           const std::shared_ptr<LabelGrid>& wrapSupportGrid,
                                           std::int32_t additionalLayers);

}  // namespace Voxelization
