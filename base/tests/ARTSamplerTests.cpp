#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ARTSamplerTestAccess.h"
#include "base/ARTSampler.h"

namespace {

using Base::ARTSampler;
using Access = Base::ARTSamplerTestAccess;

TEST(ARTSampler, SeedChoosesTheStartTileModuloTheTileCount) {
    EXPECT_EQ(Access::StartTile(ARTSampler()), 0);
    EXPECT_EQ(Access::StartTile(ARTSampler(1935)), 1935);
    EXPECT_EQ(Access::StartTile(ARTSampler(0x1234567890abcdefULL)), 0x1234567890abcdefULL % 1936);
    ARTSampler a(0);
    ARTSampler b(1936);
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(a.next_2D(), b.next_2D());
    }
}

TEST(ARTSampler, IndexZeroIsTheTilePointAndTilesWrap) {
    for (uint16_t t : {0, 1, 90, 1000, 1935}) {
        const auto point = Access::Sample(t, 0);
        EXPECT_EQ(point.first, Access::Tile(t).x);
        EXPECT_EQ(point.second, Access::Tile(t).y);
    }
    // Start tile 1936 reads row 0; a wrapped tile gives the same walk for any index.
    for (uint64_t index : {0ull, 5ull, 0x1234ull, ~0ull}) {
        EXPECT_EQ(Access::Sample(1936, index), Access::Sample(0, index));
        EXPECT_EQ(Access::Sample(1936 + 77, index), Access::Sample(77, index));
    }
}

// The first draw is index 1: sub-cell order[1] of the start tile, child point scaled into it.
// Index 16 walks two levels: order[0] of the start tile, then order[1] of that child.
TEST(ARTSampler, DigitsDescendLowestFirst) {
    for (uint16_t s : {0, 7, 1933, 1935}) {
        ARTSampler sampler(s);
        const auto& start = Access::Tile(s);
        const int k = start.order[1];
        const auto& child = Access::Tile(start.children[k]);
        const auto first = sampler.next_2D();
        EXPECT_EQ(Access::Index(sampler), 1u);
        EXPECT_EQ(first.first, 0.25f * child.x + 0.25f * (k % 4));
        EXPECT_EQ(first.second, 0.25f * child.y + 0.25f * (k / 4));

        const int k0 = start.order[0];
        const auto& level1 = Access::Tile(start.children[k0]);
        const int k1 = level1.order[1];
        const auto& level2 = Access::Tile(level1.children[k1]);
        const auto sixteen = Access::Sample(s, 16);
        const float x0 = 0.25f * (k0 % 4), y0 = 0.25f * (k0 / 4);
        EXPECT_EQ(sixteen.first, 0.0625f * level2.x + (0.0625f * (k1 % 4) + x0));
        EXPECT_EQ(sixteen.second, 0.0625f * level2.y + (0.0625f * (k1 / 4) + y0));
        EXPECT_EQ(std::floor(sixteen.first * 16), 4 * (k0 % 4) + k1 % 4);
        EXPECT_EQ(std::floor(sixteen.second * 16), 4 * (k0 / 4) + k1 / 4);
    }
    // Row 0, index 10: order[10] = 6 (row 1, column 2), child 46.
    const auto& child46 = Access::Tile(46);
    EXPECT_EQ(Access::Sample(0, 10),
              std::make_pair(0.25f * child46.x + 0.5f, 0.25f * child46.y + 0.25f));
}

TEST(ARTSampler, CopiesContinueTheSameSequence) {
    ARTSampler sampler(42);
    for (int n = 0; n < 37; ++n) sampler.next_2D();
    ARTSampler copy = sampler;
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(copy.next_2D(), sampler.next_2D());
    }
}

// Halftoning relies on it: indices 1..16^k put one point into each cell of the 4^k grid.
TEST(ARTSampler, PlacesOnePointPerCellOfA256Grid) {
    constexpr int Side = 256;
    for (uint64_t seed : {0ull, 1ull, 1935ull, 0x853c49e6748fea9bull}) {
        std::vector<int> hits(Side * Side, 0);
        ARTSampler sampler(seed);
        for (int n = 1; n <= Side * Side; ++n) {
            const auto [x, y] = sampler.next_2D();
            ASSERT_GE(x, 0.0f);
            ASSERT_LT(x, 1.0f);
            ASSERT_GE(y, 0.0f);
            ASSERT_LT(y, 1.0f);
            ++hits[int(y * Side) * Side + int(x * Side)];
        }
        for (int cell = 0; cell < Side * Side; ++cell) {
            ASSERT_EQ(hits[cell], 1) << "seed " << seed << " cell " << cell;
        }
    }
}

// Up to eight digits a sample stays below 1 even where every digit takes the last column and
// row; this depends on how close the table's points come to 1.
TEST(ARTSampler, EightDigitSamplesStayInsideTheUnitSquare) {
    for (uint16_t start = 0; start < ARTSampler::tileCount; ++start) {
        uint64_t index = 0;
        uint16_t tile = start;
        for (int level = 0; level < 8; ++level) {
            const auto& row = Access::Tile(tile);
            int digit = 0;
            while (row.order[digit] != 15) ++digit;
            index |= uint64_t(digit) << (4 * level);
            tile = row.children[15];
        }
        const auto [x, y] = Access::Sample(start, index);
        ASSERT_LT(x, 1.0f) << "start " << start;
        ASSERT_LT(y, 1.0f) << "start " << start;
        ASSERT_GE(x, 0.99997f);
        ASSERT_GE(y, 0.99997f);
    }
}

}  // namespace
