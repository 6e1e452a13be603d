/*
 * Builds and runs the halftoner for one object's grids. The constructor chooses the halftoner from
 * the settings and hands it the object's distance field, a boundary field and the address of the
 * target iteration's label grid. It then clears the boundary fields from the constant grids. Run
 * only forwards the job handle to that halftoner, or fails when none was made.
 */
#include "voxelization/HalftoningJob.h"

#include "voxelization/MaterialMixtureHalftoner.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

IHalftoner::~IHalftoner() = default;

class HalftoningJob::Impl {
public:
    std::unique_ptr<IHalftoner> halftoner;
};

HalftoningJob::HalftoningJob(const HalftoningSettings& settings,
                             const MappingRGBtoCMYKW* /*colorTable*/, VoxelGrids& grids,
                             std::int32_t iteration)
    : impl(std::make_unique<Impl>()) {
    ConstantGrids& constant = grids.GetConstantGrids();
    if (grids.GetVersionedGridsLatestIteration() < 0) grids.CreateNewVersionedGrids();
    // The halftoner receives the address of the iteration's label grid pointer rather than the
    // grid itself.
    LabelGrid::Ptr* target = &grids.GetVersionedGrids(iteration).labelGrid;
    if (settings.mode == 0) {
        // The inside mask is used whenever it is present; otherwise the full boundary field is
        // used.
        if (constant.distanceFieldBoundaryInside) {
            impl->halftoner = std::make_unique<MaterialMixtureHalftoner>(
                constant.distanceField, constant.distanceFieldBoundaryInside, settings.voxelSize,
                settings.seed, settings.materialConfig, settings.materialRatioSampler, target);
        } else {
            impl->halftoner = std::make_unique<MaterialMixtureHalftoner>(
                constant.distanceField, constant.distanceFieldBoundary, settings.voxelSize,
                settings.seed, settings.materialConfig, settings.materialRatioSampler, target);
        }
        // The static_cast is valid because both branches above have just created a
        // MaterialMixtureHalftoner.
        static_cast<MaterialMixtureHalftoner&>(*impl->halftoner).storeLabels = settings.storeLabels;
        // From here on the halftoner holds the only reference to the boundary field.
        constant.distanceFieldBoundary.reset();
        constant.distanceFieldBoundaryInside.reset();
    }
}

HalftoningJob::~HalftoningJob() = default;

Base::JobEndIndicator HalftoningJob::Run(Base::JobHandle handle) {
    // Any mode other than 0 leaves the halftoner null.
    if (!impl->halftoner) {
        return handle.Failed("Surface colours cannot be halftoned: no halftoner for this mode.");
    }
    return impl->halftoner->Run(handle);
}

}  // namespace Voxelization
