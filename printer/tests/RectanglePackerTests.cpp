/*
 * Tests the rectangle packer and the bin-size search of the rectangular tray distributor.
 * SplitFreeSpace cuts a free space around a placed rectangle. TryPack fills a fixed bin and writes
 * x, y and rotated back into the caller's RectangleSet, and FindBinSize chooses a bin for a set
 * and leaves it packed. ExpectValidPacking checks any result for bounds and overlap, so the random
 * test can judge packings without fixed positions.
 */
#include <gtest/gtest.h>

#include <random>

#include "printer/RectanglePacker.h"
#include "printer/RectangularTrayDistributor.h"

using namespace Printer;

namespace {

// Height defaults to 10; the checks in this file look only at width, depth and placement.
PackRect Rect(std::int32_t width, std::int32_t depth, bool rotatable = false,
              std::int32_t height = 10) {
    PackRect rect;
    rect.width = width;
    rect.depth = depth;
    rect.height = height;
    rect.rotatable = rotatable;
    return rect;
}

// Fills the set's totalArea and longestSide from its rectangles; the product is taken in 64 bits
// so two large 32-bit sides cannot overflow.
RectangleSet SetOf(std::vector<PackRect> rects) {
    RectangleSet set;
    set.rectangles = std::move(rects);
    for (const PackRect& r : set.rectangles) {
        set.totalArea += std::int64_t(r.width) * r.depth;
        set.longestSide = std::max({set.longestSide, r.width, r.depth});
    }
    return set;
}

// Every rectangle of positive area lies inside the bin and no two overlap.
void ExpectValidPacking(const RectangleSet& set, std::array<std::int32_t, 2> bin) {
    struct Span {
        std::int64_t x0, y0, x1, y1;
    };
    std::vector<Span> spans;
    for (const PackRect& r : set.rectangles) {
        // Zero-area rectangles are exempt from the bounds and overlap checks.
        if (r.width <= 0 || r.depth <= 0) {
            continue;
        }
        // A rotated rectangle keeps its stored sizes, so its footprint swaps width and depth.
        const std::int64_t w = r.rotated ? r.depth : r.width;
        const std::int64_t d = r.rotated ? r.width : r.depth;
        ASSERT_TRUE(!r.rotated || r.rotatable);
        ASSERT_GE(r.x, 0);
        ASSERT_GE(r.y, 0);
        ASSERT_LE(r.x + w, bin[0]);
        ASSERT_LE(r.y + d, bin[1]);
        spans.push_back({r.x, r.y, r.x + w, r.y + d});
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
        for (std::size_t j = i + 1; j < spans.size(); ++j) {
            const Span& a = spans[i];
            const Span& b = spans[j];
            // Half-open intervals: rectangles that only share an edge do not count as overlapping.
            const bool overlap = a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
            ASSERT_FALSE(overlap) << "rectangles " << i << " and " << j;
        }
    }
}

RectangularTrayDistributor Distributor(float width, float depth) {
    // A tray of the given width and depth at the origin; the remaining constants are the same in
    // every test.
    return RectangularTrayDistributor({0, 0, 0}, {width, depth}, 0, 100.0f, 5.0f, 1.0f);
}

}  // namespace

TEST(RectanglePacker, SplitFreeSpaceCutsAlongTheShorterLeftover) {
    struct Case {
        FreeSpace free;
        std::int32_t w, d;
        bool fits;
        std::vector<FreeSpace> pieces;
    };
    // Free space 10 wide and 8 deep at x 2, y 3; pieces are listed as width, depth, x, y.
    const FreeSpace f{10, 8, 2, 3};
    // Too wide or too deep fails with no pieces; an exact fit uses the space up; a full-width or
    // full-depth rectangle leaves one piece behind or beside; otherwise there are two pieces, the
    // full-span one first.
    const std::vector<Case> cases = {
        {f, 11, 1, false, {}},
        {f, 1, 9, false, {}},
        {f, 10, 8, true, {}},
        {f, 10, 5, true, {{10, 3, 2, 8}}},
        {f, 4, 8, true, {{6, 8, 6, 3}}},
        {f, 3, 6, true, {{7, 8, 5, 3}, {3, 2, 2, 9}}},    // dw 7 > dd 2: beside, full depth
        {f, 8, 2, true, {{10, 6, 2, 5}, {2, 2, 10, 3}}},  // dw 2 <= dd 6: behind, full width
    };
    for (const Case& c : cases) {
        std::vector<FreeSpace> pieces;
        EXPECT_EQ(RectanglePacker::SplitFreeSpace(c.free, c.w, c.d, pieces), c.fits);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.w << "x" << c.d;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(std::tie(pieces[i].width, pieces[i].depth, pieces[i].x, pieces[i].y),
                      std::tie(c.pieces[i].width, c.pieces[i].depth, c.pieces[i].x, c.pieces[i].y))
                << c.w << "x" << c.d << " piece " << i;
        }
    }
}

TEST(RectanglePacker, ExactFitTurnsAndFailures) {
    RectangleSet exact = SetOf({Rect(10, 20)});
    RectanglePacker exactPacker(exact);
    exactPacker.SetBinSize(10, 20);
    ASSERT_TRUE(exactPacker.TryPack());
    EXPECT_EQ(std::tie(exact.rectangles[0].x, exact.rectangles[0].y), std::make_tuple(0, 0));

    RectangleSet full = SetOf({Rect(10, 20), Rect(1, 1)});
    RectanglePacker fullPacker(full);
    fullPacker.SetBinSize(10, 20);
    EXPECT_FALSE(fullPacker.TryPack()) << "an exact fit leaves no space";

    RectangleSet turned = SetOf({Rect(20, 10, true)});
    RectanglePacker turnPacker(turned);
    turnPacker.SetBinSize(10, 20);
    ASSERT_TRUE(turnPacker.TryPack());
    // Only a rotatable rectangle may turn, and the 20 x 10 one fits the 10 x 20 bin only when
    // turned.
    EXPECT_TRUE(turned.rectangles[0].rotated);
    EXPECT_EQ(turned.rectangles[0].width, 20) << "sizes stay; the turn shows in rotated";

    RectangleSet fixed = SetOf({Rect(20, 10, false)});
    RectanglePacker fixedPacker(fixed);
    fixedPacker.SetBinSize(10, 20);
    // The same rectangle without rotatable set cannot fit.
    EXPECT_FALSE(fixedPacker.TryPack());
}

TEST(RectanglePacker, EqualAreaSpacesAreTriedInInsertionOrder) {
    // 3 x 8 in a 6 x 12 bin leaves 6 x 4 behind and then 3 x 8 beside: both of area 24.
    RectangleSet set = SetOf({Rect(3, 8), Rect(3, 4)});
    RectanglePacker packer(set);
    packer.SetBinSize(6, 12);
    ASSERT_TRUE(packer.TryPack());
    // The 3 x 4 rectangle lands at (0, 8), in the behind piece, which is the first of the two
    // equal-area spaces added.
    EXPECT_EQ(std::tie(set.rectangles[1].x, set.rectangles[1].y), std::make_tuple(0, 8));
}

TEST(RectanglePacker, ZeroAreaRectanglesStayAtTheOriginAndTakeNoSpace) {
    RectangleSet set = SetOf({Rect(0, 50), Rect(10, 10), Rect(7, 0)});
    // The 10 x 10 square is the only one of positive area and takes the origin; the zero-width and
    // zero-depth ones are left at the origin too.
    const auto bin = Distributor(50, 50).FindBinSize(set);
    ExpectValidPacking(set, bin);
    EXPECT_EQ(std::tie(set.rectangles[0].x, set.rectangles[0].y), std::make_tuple(0, 0));
    EXPECT_EQ(std::tie(set.rectangles[2].x, set.rectangles[2].y), std::make_tuple(0, 0));
    EXPECT_EQ(std::tie(set.rectangles[1].x, set.rectangles[1].y), std::make_tuple(0, 0));

    RectangleSet nothing = SetOf({Rect(0, 0)});
    // A set with nothing of positive area needs a 0 x 0 bin.
    EXPECT_EQ(Distributor(50, 50).FindBinSize(nothing), (std::array<std::int32_t, 2>{0, 0}));
}

TEST(RectanglePacker, BinShrinksAlongTheFillSideWhenThePackingFitsTheTray) {
    // Usable size of a 192 x 120 tray: 195 x 123.
    RectangleSet set = SetOf({Rect(55, 55), Rect(55, 55)});
    const auto bin = Distributor(192, 120).FindBinSize(set);
    ExpectValidPacking(set, bin);
    // Two 55-unit squares side by side need exactly 110 units of width; the expected depth is 100,
    // not the usable 123.
    EXPECT_EQ(bin, (std::array<std::int32_t, 2>{110, 100}));
}

TEST(RectanglePacker, BinGrowsPastTheUsableDepthAndShrinksBackByBisection) {
    // 155 deep cannot lie in 123; 100, 123 and 200 are tried, then bisection finds 155.
    RectangleSet set = SetOf({Rect(45, 155, false)});
    const auto bin = Distributor(192, 120).FindBinSize(set);
    // The width stays at the usable 195 while the depth settles on exactly the rectangle's 155.
    EXPECT_EQ(bin, (std::array<std::int32_t, 2>{195, 155}));
    EXPECT_EQ(std::tie(set.rectangles[0].x, set.rectangles[0].y), std::make_tuple(0, 0));
}

TEST(RectanglePacker, TwoHundredRandomRectanglesPackWithoutOverlapOnEveryTrayShape) {
    struct TrayShape {
        float width, depth;
        int maxSide;
        double rotatableShare;
    };
    // Wide, square and deep trays; on the deep tray non-turnable rectangles wider than the
    // tray must not make the bin search grow for ever.
    for (const TrayShape shape : {TrayShape{192, 120, 80, 0.5}, TrayShape{300, 300, 120, 0.0},
                                  TrayShape{100, 300, 180, 0.3}, TrayShape{20, 400, 60, 1.0}}) {
        // A fixed seed gives the same rectangles on every run; sides start at 0, so zero-area
        // rectangles are included.
        std::mt19937 random(1234);
        std::uniform_int_distribution<int> side(0, shape.maxSide);
        std::bernoulli_distribution rotatable(shape.rotatableShare);
        std::vector<PackRect> rects;
        for (int i = 0; i < 200; ++i) {
            rects.push_back(Rect(side(random), side(random), rotatable(random), side(random)));
        }
        RectangleSet set = SetOf(rects);
        // No fixed positions are expected, only a valid packing within the returned bin.
        const auto bin = Distributor(shape.width, shape.depth).FindBinSize(set);
        SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.depth);
        ExpectValidPacking(set, bin);
    }
}
