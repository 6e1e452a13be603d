// Wrapping and support of one sliced object, the step after tray slicing: the object gets its
// wrap/support grid, a label grid sharing the object label grid's transform that holds the clear
// and support shell around it (WrapLabelGrid) and the support below it (GenerateSupportBelow).
// Both steps grow one occupancy mask, so support below starts under the shell. The object's grids
// change only when the whole job completes.
#pragma once

#include "base/Job.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

class VoxelGrids;

// Job worker. The grids must hold a newest iteration with a label grid and constant grids with
// "distanceField". Ends Completed (the new wrap/support grid stored in the grids, histogram and
// "bbox" refreshed), Failed ("Wrapping failed." or "Support generation failed." and the step's
// message) or Canceled; on Failed and Canceled the grids keep their previous wrap/support grid.
Base::JobEndIndicator WrapSupportJob(Base::JobHandle handle, const WrappingSettings& wrapping,
                                     const SupportSettings& support, VoxelGrids& grids);

}  // namespace Voxelization
