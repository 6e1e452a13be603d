// The last step of slicing a model: its signed distance fields and material ratios become a
// label grid by ordered dithering against per-layer rank tiles, with the printer's elephant-foot
// compensation on the first layers. The finished grid replaces the label grid of the chosen
// iteration of the object's grids only when the run completes; a canceled run leaves it as it
// was. Constructing the job takes "distanceFieldBoundary" (or its inside mask) out of the object's
// constant grids.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Job.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

class MappingRGBtoCMYKW;
class VoxelGrids;

// A way of turning an object into material labels; runs as the body of the calling job.
class IHalftoner {
public:
    virtual Base::JobEndIndicator Run(Base::JobHandle handle) = 0;
    virtual ~IHalftoner();
};

class HalftoningJob {
public:
    // Needs the object's constant grids. Creates iteration 0 when the object has none. Only mode
    // 0 (material ratios) has a halftoner; the colour table is accepted for the colour mode.
    HalftoningJob(const HalftoningSettings& settings, const MappingRGBtoCMYKW* colorTable,
                  VoxelGrids& grids, std::int32_t iteration);
    HalftoningJob(const HalftoningJob&) = delete;
    HalftoningJob& operator=(const HalftoningJob&) = delete;
    ~HalftoningJob();

    // Job worker: ends Completed, Canceled, or Failed when there is nothing to halftone with.
    Base::JobEndIndicator Run(Base::JobHandle handle);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace Voxelization
