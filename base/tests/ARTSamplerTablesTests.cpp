/*
 * Checks the sampler's committed tile table against the rules it has to keep. Each row's sixteen
 * children must follow from the child groups of its two components, and each order must be a
 * distinct permutation of the sub-cells. Each point must lie in the open unit square at its first
 * child's point scaled into sub-cell order[0]. Five reference rows must be unchanged, the sub-cell
 * matrices must cover a 4×4 grid, and the generator program must still emit the committed source
 * byte for byte.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "ARTSamplerTestAccess.h"
#include "TestSupport.h"

namespace {

using Base::ARTSampler;
using Access = Base::ARTSamplerTestAccess;
using TestSupport::ReadFile;

// Child group of each component value: tile 44a + b has the children 44 * idList[4G(a) + i] +
// idList[4G(b) + j].
constexpr std::array<int, 44> ChildGroup = {0, 1, 2, 3, 4,  5,  6, 7, 8,  9,  10, 11, 0, 1, 2,
                                            3, 4, 5, 6, 7,  0,  1, 2, 3,  10, 11, 8,  9, 4, 5,
                                            6, 7, 8, 9, 10, 11, 0, 1, 10, 11, 8,  9,  4, 5};

TEST(ARTSamplerTables, ChildrenFollowTheChildGroupsOfBothComponents) {
    std::array<int, ARTSampler::tileCount> parentCount{};
    std::set<std::array<uint16_t, 16>> distinctLists;
    for (uint32_t t = 0; t < ARTSampler::tileCount; ++t) {
        const auto& tile = Access::Tile(t);
        // For example, row 1933 = 44 * 43 + 41 takes its vertical group from ChildGroup[43] and
        // its horizontal group from ChildGroup[41].
        const int vertical = ChildGroup[t / 44];
        const int horizontal = ChildGroup[t % 44];
        std::array<uint16_t, 16> list{};
        for (int k = 0; k < 16; ++k) {
            // Sub-cell k is row k / 4 and column k % 4. The vertical group picks the multiple of
            // 44 and the horizontal group the remainder, so k = 6 uses idList[4 * vertical + 1]
            // and idList[4 * horizontal + 2].
            const int expected = 44 * ARTSampler::idList[4 * vertical + k / 4] +
                                 ARTSampler::idList[4 * horizontal + k % 4];
            ASSERT_EQ(tile.children[k], expected) << "row " << t << " sub-cell " << k;
            list[k] = tile.children[k];
            ++parentCount[tile.children[k]];
        }
        EXPECT_EQ(std::set<uint16_t>(list.begin(), list.end()).size(), 16u) << "row " << t;
        distinctLists.insert(list);
    }
    // A list depends only on its pair of groups, and ChildGroup holds only 0 to 11, so at most 12
    // * 12 = 144 lists can exist; this asserts that every pair gives a different list.
    EXPECT_EQ(distinctLists.size(), 144u);
    for (uint32_t t = 0; t < ARTSampler::tileCount; ++t) {
        // Every tile must appear as a child of at least nine rows.
        EXPECT_GE(parentCount[t], 9) << "tile " << t;
    }
    // Tile 0 is a child exactly of the 16 rows whose components both lie in {0, 12, 20, 36}.
    EXPECT_EQ(parentCount[0], 16);
    // Row 44 * 36 + 20 = 1604 is one of those sixteen rows, and tile 0 is its sub-cell 0.
    EXPECT_EQ(Access::Tile(44 * 36 + 20).children[0], 0);
}

TEST(ARTSamplerTables, OrdersAreDistinctPermutations) {
    std::set<std::array<uint8_t, 16>> orders;
    for (uint32_t t = 0; t < ARTSampler::tileCount; ++t) {
        std::array<uint8_t, 16> order{};
        std::copy(std::begin(Access::Tile(t).order), std::end(Access::Tile(t).order),
                  order.begin());
        std::array<uint8_t, 16> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 0; k < 16; ++k) {
            // A sorted copy equal to 0..15 means each sub-cell appears exactly once.
            ASSERT_EQ(sorted[k], k) << "row " << t << " is not a permutation";
        }
        orders.insert(order);
    }
    // The set holds one entry per distinct order, so its size equals tileCount only if no two rows
    // share an order.
    EXPECT_EQ(orders.size(), ARTSampler::tileCount);
}

// A point is its order[0] child's point mapped into that sub-cell, up to float storage.
TEST(ARTSamplerTables, PointsLieInsideTheUnitSquareAndFollowTheirFirstChild) {
    // This is about half a float step just below 1 (2^-25, roughly 2.98e-8), the rounding from
    // storing the exact value as a float.
    const double tolerance = 3e-8;
    for (uint32_t t = 0; t < ARTSampler::tileCount; ++t) {
        const auto& tile = Access::Tile(t);
        ASSERT_GT(tile.x, 0.0f);
        ASSERT_LT(tile.x, 1.0f);
        ASSERT_GT(tile.y, 0.0f);
        ASSERT_LT(tile.y, 1.0f);
        const int k0 = tile.order[0];
        const auto& child = Access::Tile(tile.children[k0]);
        // For example, row 0 has order[0] = 10, which is column 2 and row 2, so its x must be (2 +
        // x of child 90) / 4.
        EXPECT_NEAR(tile.x, (k0 % 4 + double(child.x)) / 4.0, tolerance) << "row " << t;
        EXPECT_NEAR(tile.y, (k0 / 4 + double(child.y)) / 4.0, tolerance) << "row " << t;
    }
}

TEST(ARTSamplerTables, KeepsTheFiveReferenceRows) {
    struct Row {
        uint32_t row;
        float x, y;
        std::array<uint16_t, 16> children;
        std::array<uint8_t, 16> order;
    };
    // These values pin the stored floats and lists exactly, so any regeneration of the table that
    // shifts a single bit fails here.
    const Row rows[] = {
        {0,
         0.733747165f,
         0.725123234f,
         {0, 1, 2, 3, 44, 45, 46, 47, 88, 89, 90, 91, 132, 133, 134, 135},
         {10, 4, 13, 0, 2, 15, 9, 1, 7, 12, 6, 14, 3, 8, 5, 11}},
        {1,
         0.709114411f,
         0.662190757f,
         {4, 5, 6, 7, 48, 49, 50, 51, 92, 93, 94, 95, 136, 137, 138, 139},
         {10, 2, 5, 4, 12, 3, 11, 6, 0, 13, 8, 15, 1, 7, 9, 14}},
        {90,
         0.934988661f,
         0.900492937f,
         {360, 361, 362, 363, 404, 405, 406, 407, 448, 449, 450, 451, 492, 493, 494, 495},
         {15, 9, 3, 4, 6, 10, 0, 7, 12, 1, 14, 8, 5, 13, 2, 11}},
        {1933,
         0.307953992f,
         0.823742603f,
         {916, 917, 894, 895, 960, 961, 938, 939, 1004, 1005, 982, 983, 1048, 1049, 1026, 1027},
         {13, 15, 6, 4, 1, 3, 11, 9, 8, 0, 2, 10, 7, 14, 5, 12}},
        {1935,
         0.116480272f,
         0.821842825f,
         {900, 901, 902, 903, 944, 945, 946, 947, 988, 989, 990, 991, 1032, 1033, 1034, 1035},
         {12, 6, 4, 10, 0, 15, 3, 9, 14, 7, 8, 5, 2, 13, 1, 11}},
    };
    for (const Row& expected : rows) {
        const auto& tile = Access::Tile(expected.row);
        EXPECT_EQ(tile.x, expected.x) << "row " << expected.row;
        EXPECT_EQ(tile.y, expected.y) << "row " << expected.row;
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(tile.children[k], expected.children[k]) << "row " << expected.row;
            EXPECT_EQ(tile.order[k], expected.order[k]) << "row " << expected.row;
        }
    }
}

TEST(ARTSamplerTables, TileMatrixMapsOntoTheSubCells) {
    for (uint32_t k = 0; k < 16; ++k) {
        const auto& m = Access::TileMatrix(k);
        // For example, k = 6 maps the unit square to scale 0.25 with offsets 0.5 in x and 0.25 in
        // y.
        EXPECT_EQ(m.scale, 0.25f);
        EXPECT_EQ(m.offsetX, 0.25f * (k % 4));
        EXPECT_EQ(m.offsetY, 0.25f * (k / 4));
    }
}

TEST(ARTSamplerTables, GeneratorReproducesTheCommittedTable) {
    const std::filesystem::path committed =
        std::filesystem::path(LUMETRA_SOURCE_DIR) / "base" / "ARTSamplerTables.cpp";
    const std::filesystem::path generated =
        std::filesystem::temp_directory_path() /
        ("lumetra_tile_table_" + std::to_string(::getpid()) + ".cpp");
    const std::string command =
        std::string("\"") + LUMETRA_TILE_TABLE_GENERATOR + "\" \"" + generated.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string expected = ReadFile(committed);
    const std::string actual = ReadFile(generated);
    // The file is removed before any assertion can end the test. The empty check that follows
    // stops an unreadable committed file from matching an empty output.
    std::filesystem::remove(generated);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(actual == expected) << "the committed table differs from the generator's output";
}

}  // namespace
