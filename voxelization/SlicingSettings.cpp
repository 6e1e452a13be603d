#include "voxelization/SlicingSettings.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Voxelization {

void LimitDistanceFieldReach(SlicingSettings& settings, const WrappingSettings& wrapping) {
    float exterior = 0.0f;
    const float shell = wrapping.transparentWrapMM + wrapping.supportWrapMM;
    if (shell > 0.0f) exterior = shell;
    // The foot's layers lie below heightMM in the object's local space, where a model's mesh
    // starts above a margin of whole print voxels covering 3 mm: a foot that ends lower, with its
    // growth and a few voxels to spare, reads nothing of the object's field.
    const Materials::ElephantFootSettings& foot = settings.halftoning.materialConfig.elephantFoot;
    const float layer = settings.voxelizer.voxelSize.z();
    const float margin = std::ceil(3.0f / layer) * layer;
    const float spare = 6.0f * settings.voxelizer.sdfVoxelSize.maxCoeff();
    if (foot.heightMM > 0.0f && foot.offsetMM > 0.0f &&
        !(foot.heightMM + foot.offsetMM + spare < margin)) {
        exterior = std::max(exterior, foot.offsetMM);
    }
    // A shell of NaN or infinite thickness keeps the whole band.
    if (!std::isfinite(shell)) exterior = std::numeric_limits<float>::infinity();
    settings.voxelizer.exteriorReachMM = exterior;
    settings.voxelizer.interiorReachMM =
        settings.halftoning.mode == 0 ? 0.0f : std::numeric_limits<float>::infinity();
}

float VoxelSizeFromResolution(double dotsPerInch) { return static_cast<float>(25.4 / dotsPerInch); }

Base::PCGSeed SeedFromTicks(std::uint64_t ticks) {
    return Base::PCGSeed{ticks, ticks ^ (ticks << 32)};
}

Base::PCGSeed SeedFromSystemClock() {
    // The system clock counts from 1970-01-01 UTC on every platform since C++20.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
            sinceEpoch)
            .count();
    return SeedFromTicks(static_cast<std::uint64_t>(ticks));
}

}  // namespace Voxelization
