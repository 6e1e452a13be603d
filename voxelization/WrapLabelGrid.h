// Clear and support wrapping of a sliced object: a shell measured from the object's surface with
// its coarse distance field. Voxels closer than the transparent thickness T get the clear
// material ("Stratasys" "VeroClear"), voxels up to T + S get a support material (drawn at random
// among the support materials of the list). Below the object the shell reaches only T deep: the
// space under it belongs to the support-below step, which runs next on the enlarged mask.
// Filled voxels are written into the object's wrap/support grid and added to its occupancy mask.
#pragma once

#include "voxelization/GridTypes.h"

#include <memory>

#include "base/Job.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

// Job worker; ends Completed or Canceled. The mask must share the label grids' index space
// (the wrap/support grid shares the object label grid's transform). When canceled, the
// wrap/support grid is unchanged; the mask may already have grown when the cancellation came
// between the two merges.
Base::JobEndIndicator WrapLabelGrid(Base::JobHandle handle, const WrappingSettings& settings,
                                    const std::shared_ptr<const openvdb::FloatGrid>& distanceField,
                                    const std::shared_ptr<openvdb::BoolGrid>& mask,
                                    const std::shared_ptr<LabelGrid>& wrapSupportGrid);

}  // namespace Voxelization
