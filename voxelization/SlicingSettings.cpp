#include "voxelization/SlicingSettings.h"

#include <chrono>

namespace Voxelization {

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
