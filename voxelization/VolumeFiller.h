// The colour volume of a surface-colour object: "linearRGBGrid" starts as a copy of the surface
// colour grid, and the interior is added either by extruding each surface voxel's colour inwards
// to a depth with a white core (method 0) or by filling the interior band with white
// (method 1). The result becomes the linear RGB grid of iteration 0 when the fill completes.
#pragma once

#include <memory>

#include "base/Job.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

class VoxelGrids;

class VolumeFiller {
public:
    VolumeFiller();
    VolumeFiller(const VolumeFiller&) = delete;
    VolumeFiller& operator=(const VolumeFiller&) = delete;
    ~VolumeFiller();

    // Job worker. Fails when the object has no constant grids or lacks the surface colour grids
    // its method needs; creates iteration 0 when there is none. A method other than 0 or 1
    // throws std::bad_function_call.
    Base::JobEndIndicator FillVolume(Base::JobHandle handle, VoxelGrids* grids,
                                     VolumeFillingSettings settings);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The two methods, as FillVolume selects them (the grids hold constant grids and iteration 0).
Base::JobEndIndicator ExtrudeSurfaceColor(Base::JobHandle handle, VoxelGrids* grids,
                                          VolumeFillingSettings settings);
Base::JobEndIndicator FillVolumeWithWhite(Base::JobHandle handle, VoxelGrids* grids,
                                          VolumeFillingSettings settings);

}  // namespace Voxelization
