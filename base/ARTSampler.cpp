#include "base/ARTSampler.h"

namespace Base {

namespace {

constexpr std::array<ARTSampler::Matrix, ARTSampler::nChildren> MakeTileMatrix() {
    std::array<ARTSampler::Matrix, ARTSampler::nChildren> matrices{};
    for (uint32_t i = 0; i < ARTSampler::Scale; ++i) {
        for (uint32_t j = 0; j < ARTSampler::Scale; ++j) {
            matrices[ARTSampler::Scale * i + j] = {0.25f, 0.25f * j, 0.25f * i};
        }
    }
    return matrices;
}

}  // namespace

// Sub-cell k = 4i + j maps the unit square onto [j/4, (j+1)/4) x [i/4, (i+1)/4).
const std::array<ARTSampler::Matrix, ARTSampler::nChildren> ARTSampler::tileMatrix =
    MakeTileMatrix();

}  // namespace Base
