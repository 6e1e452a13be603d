// Reproducible pseudo-random pairs in the unit square: two independent PCG32 generators (64-bit
// state, XSH-RR output), one per coordinate. The halftoning draws one seed per slice from it, the
// wrapping step draws random support labels and the preview draws per-pass seeds, so every bit
// of the arithmetic below is part of the printed result.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Base {

struct PCGSeed {
    uint64_t state = 0x853c49e6748fea9bULL;
    uint64_t sequence = 0xda3e39cb94b95bdbULL;
};

class PCGRandom {
public:
    static constexpr uint64_t Multiplier = 0x5851f42d4c957f2dULL;

    PCGRandom() : PCGRandom(PCGSeed{}) {}

    // Streams sequence + 1337 for x and sequence for y, both from the same initial state; equal
    // to the reference seeding (state 0, one step, add the seed, one step).
    explicit PCGRandom(PCGSeed seed)
        : stateX(0), incX(2 * seed.sequence + 2675), stateY(0), incY(2 * seed.sequence + 1) {
        stateX = (incX + seed.state) * Multiplier + incX;
        stateY = (incY + seed.state) * Multiplier + incY;
    }

    std::pair<float, float> next_2D() {
        const float x = toFloat(step(stateX, incX));
        const float y = toFloat(step(stateY, incY));
        return {x, y};
    }

    PCGSeed next_seed() {
        const uint64_t x1 = step(stateX, incX);
        const uint64_t x2 = step(stateX, incX);
        const uint64_t y1 = step(stateY, incY);
        const uint64_t y2 = step(stateY, incY);
        return PCGSeed{(x1 << 32) | y1, (x2 << 32) | y2};
    }

    // One raw 32-bit output of the x generator.
    uint32_t next_uint32() { return step(stateX, incX); }

    uint64_t stateX;
    uint64_t incX;
    uint64_t stateY;
    uint64_t incY;

private:
    static uint32_t step(uint64_t& state, uint64_t inc) {
        const uint64_t old = state;
        state = old * Multiplier + (inc | 1u);
        const uint32_t xorShifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        const uint32_t rotation = static_cast<uint32_t>(old >> 59u);
        return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
    }

    // The top 23 bits become the mantissa of a float in [1, 2).
    static float toFloat(uint32_t value) {
        const uint32_t bits = (value >> 9) | 0x3f800000u;
        float result;
        std::memcpy(&result, &bits, sizeof(result));
        return result - 1.0f;
    }
};

static_assert(std::is_trivially_copyable_v<PCGRandom>);

}  // namespace Base
