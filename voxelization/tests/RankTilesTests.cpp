/*
 * Checks MakeThresholdTiles, which returns one rank tile per seed, in seed order, sized as asked.
 * One test checks that each tile is a permutation of 0 to pixel count minus one. Another rebuilds
 * square tiles one sample at a time and compares them with the results, both whole and inside
 * windows that wrap or are larger than the tile. Further tests check that a tile depends only on
 * its own seed, and that two seeds with the same state give tiles that are toroidal shifts of each
 * other. The last test covers empty input, zero and 1x1 sizes, and sizes that are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "base/ARTSampler.h"
#include "voxelization/RankTiles.h"

namespace Voxelization {
namespace {

// Sorts a copy of the ranks and requires position i to hold i, so both a repeated rank and a gap
// fail. A tile with no pixels passes.
bool IsPermutation(const RankTile& tile) {
    std::vector<unsigned int> ranks(tile.DataValues(), tile.DataValues() + tile.PixelCount());
    std::sort(ranks.begin(), ranks.end());
    for (size_t i = 0; i < ranks.size(); ++i) {
        if (ranks[i] != i) return false;
    }
    return true;
}

TEST(RankTiles, EveryRankOccursOnceWhateverTheSize) {
    // The last seed uses a state with every bit set, so extreme state values are covered as well
    // as the default seed.
    const std::vector<Base::PCGSeed> seeds = {Base::PCGSeed{}, Base::PCGSeed{12345, 678},
                                              Base::PCGSeed{~0ull, 3}};
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
    };
    // The sizes mix square powers of two with non-square and odd shapes, plus the 1x1 case.
    for (const Case& c : {Case{256, 256}, Case{8, 8}, Case{100, 60}, Case{2, 2}, Case{16, 16},
                          Case{1, 1}, Case{3, 7}}) {
        const std::vector<RankTile> tiles = MakeThresholdTiles({c.width, c.height}, seeds);
        ASSERT_EQ(tiles.size(), seeds.size());
        for (const RankTile& tile : tiles) {
            EXPECT_EQ(tile.Width(), c.width);
            EXPECT_EQ(tile.Height(), c.height);
            EXPECT_TRUE(IsPermutation(tile)) << c.width << " x " << c.height;
        }
    }
}

// The stratified rule one sample at a time: rank l goes to the cell of the (l + 1)-th point,
// shifted by the seed's offset; a later point in the same cell overwrites an earlier one.
RankTile referenceTile(std::uint64_t side, const Base::PCGSeed& seed) {
    RankTile tile(side, side);
    const float sideF = static_cast<float>(side);
    Base::PCGRandom random(seed);
    // A single draw from the full seed (state and sequence) places the whole pattern; for example,
    // side 256 and u = 0.5 give an offset of 128.
    const auto [u, v] = random.next_2D();
    const auto offsetX = static_cast<std::uint64_t>(sideF * u);
    const auto offsetY = static_cast<std::uint64_t>(sideF * v);
    // Only the state seeds the sampler, so two seeds that differ only in sequence share the sample
    // order and differ just in the offset; SameStateOtherSequenceGivesAShiftedCopy relies on this.
    Base::ARTSampler sampler(seed.state);
    for (std::uint64_t rank = 0; rank < side * side; ++rank) {
        const auto [sx, sy] = sampler.next_2D();
        // The modulo wraps the shifted cell onto the torus. For example, offset 200 and a sample
        // cell of 100 on side 256 give (200 + 100) % 256 = 44.
        const std::uint64_t x = (offsetX + static_cast<std::uint64_t>(sideF * sx)) % side;
        const std::uint64_t y = (offsetY + static_cast<std::uint64_t>(sideF * sy)) % side;
        tile(x, y)[0] = static_cast<unsigned int>(rank);
    }
    return tile;
}

// Sixteen seeds in all: four fixed ones, then twelve drawn from a fixed PCGRandom, so every run
// uses the same set.
TEST(RankTiles, StratifiedTilesAndTheirWindowsMatchTheRuleSampleBySample) {
    std::vector<Base::PCGSeed> seeds = {Base::PCGSeed{}, Base::PCGSeed{12345, 678},
                                        Base::PCGSeed{~0ull, 3}, Base::PCGSeed{1935, 1936}};
    Base::PCGRandom random(Base::PCGSeed{2024, 12});
    for (int i = 0; i < 12; ++i) seeds.push_back(random.next_seed());

    struct Case {
        std::uint64_t side;
        RankTileWindow window;
    };
    // The windows cover the whole tile, a single cell, windows that run past the right or bottom
    // edge and wrap, and one that is 300 wide on a 256 side.
    const std::vector<Case> cases = {
        {1, {0, 0, 1, 1}},        {4, {3, 1, 2, 2}},        {16, {0, 0, 16, 16}},
        {256, {0, 0, 256, 256}},  {256, {17, 200, 11, 9}},  {256, {250, 251, 12, 13}},
        {256, {0, 255, 256, 3}},  {256, {128, 3, 1, 1}},    {256, {5, 7, 300, 40}},
    };
    for (const Case& c : cases) {
        const RankTileWindow& w = c.window;
        SCOPED_TRACE(testing::Message() << c.side << ": " << w.x << ", " << w.y << ", " << w.width
                                        << " x " << w.height);
        // With a window, only cells inside it are compared below; cells outside it are not
        // checked.
        const auto tiles = MakeThresholdTiles({c.side, c.side}, seeds, w);
        ASSERT_EQ(tiles.size(), seeds.size());
        for (size_t k = 0; k < seeds.size(); ++k) {
            const RankTile expected = referenceTile(c.side, seeds[k]);
            // Mismatches are counted rather than asserted one by one, so a bad seed gives one
            // failure message instead of thousands.
            std::size_t differing = 0;
            // Clamping to the side visits each column of an oversized window once. Coordinates
            // wrap, so x = 250 + 10 on side 256 gives cell 4.
            for (std::uint64_t j = 0; j < std::min(w.height, c.side); ++j) {
                for (std::uint64_t i = 0; i < std::min(w.width, c.side); ++i) {
                    const std::uint64_t x = (w.x + i) % c.side;
                    const std::uint64_t y = (w.y + j) % c.side;
                    if (tiles[k](x, y)[0] != expected(x, y)[0]) ++differing;
                }
            }
            EXPECT_EQ(differing, 0u) << "seed " << k;
        }
    }
}

TEST(RankTiles, TileDependsOnlyOnItsOwnSeed) {
    const Base::PCGSeed a{42, 7};
    const Base::PCGSeed b{99, 1};
    // Seed a gives the same tile alone or in second place, and the two copies of b agree. So
    // neither the position in the list nor the neighbouring seeds affect a tile.
    const auto alone = MakeThresholdTiles({256, 256}, {a});
    const auto together = MakeThresholdTiles({256, 256}, {b, a, b});
    EXPECT_TRUE(alone[0] == together[1]);
    EXPECT_FALSE(together[0] == together[1]);
    EXPECT_TRUE(together[0] == together[2]);
    // The same holds on the general path.
    EXPECT_TRUE(MakeThresholdTiles({100, 60}, {a})[0] == MakeThresholdTiles({100, 60}, {b, a})[1]);
}

TEST(RankTiles, SameStateOtherSequenceGivesAShiftedCopy) {
    const auto tiles = MakeThresholdTiles({256, 256}, {Base::PCGSeed{5, 1}, Base::PCGSeed{5, 2}});
    const RankTile& first = tiles[0];
    const RankTile& second = tiles[1];
    // Find where rank 0 went and compare every cell under that toroidal shift.
    size_t zeroFirst = 0;
    size_t zeroSecond = 0;
    for (size_t i = 0; i < first.PixelCount(); ++i) {
        if (first(i)[0] == 0) zeroFirst = i;
        if (second(i)[0] == 0) zeroSecond = i;
    }
    // Adding 256 before subtracting keeps the unsigned difference from wrapping. For example, x
    // 250 in the first tile and 10 in the second give (10 + 256 - 250) % 256 = 16.
    const size_t dx = (zeroSecond % 256 + 256 - zeroFirst % 256) % 256;
    const size_t dy = (zeroSecond / 256 + 256 - zeroFirst / 256) % 256;
    // A zero shift would make the comparison below pass trivially, since the two tiles would then
    // have to be identical.
    EXPECT_TRUE(dx != 0 || dy != 0);
    for (size_t y = 0; y < 256; ++y) {
        for (size_t x = 0; x < 256; ++x) {
            // ASSERT stops at the first cell that differs, instead of reporting up to 65536
            // failures.
            ASSERT_EQ(first(x, y)[0], second((x + dx) % 256, (y + dy) % 256)[0]);
        }
    }
}

TEST(RankTiles, EmptyInputsAndRefusedSizes) {
    // No seeds gives no tiles. A 0x0 size still gives one empty tile per seed, and a 1x1 tile
    // holds just rank 0.
    EXPECT_TRUE(MakeThresholdTiles({256, 256}, {}).empty());
    const auto empty = MakeThresholdTiles({0, 0}, {Base::PCGSeed{}, Base::PCGSeed{}});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].PixelCount(), 0u);
    const auto single = MakeThresholdTiles({1, 1}, {Base::PCGSeed{}});
    EXPECT_EQ(single[0](0)[0], 0u);
    // Sizes beyond the limit throw std::invalid_argument rather than returning tiles.
    EXPECT_THROW(MakeThresholdTiles({MaxRankTileSide + 1, 1}, {Base::PCGSeed{}}),
                 std::invalid_argument);
    EXPECT_THROW(MakeThresholdTiles({65536, 65536}, {Base::PCGSeed{}}), std::invalid_argument);
}

}  // namespace
}  // namespace Voxelization
