// Reaches the private tables and walk of Base::ARTSampler for the sampler tests.
#pragma once

#include "base/ARTSampler.h"

namespace Base {

struct ARTSamplerTestAccess {
    static const ARTSampler::Tile& Tile(uint32_t row) { return ARTSampler::tiles[row]; }
    static const ARTSampler::Matrix& TileMatrix(uint32_t k) { return ARTSampler::tileMatrix[k]; }
    static std::pair<float, float> Sample(uint16_t tile, uint64_t index,
                                          ARTSampler::Matrix m = {1.0f, 0.0f, 0.0f}) {
        return ARTSampler::getSample(tile, index, m);
    }
    static uint16_t StartTile(const ARTSampler& sampler) { return sampler.startTile; }
    static uint64_t Index(const ARTSampler& sampler) { return sampler.index; }
};

}  // namespace Base
