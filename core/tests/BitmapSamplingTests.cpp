/*
 * Tests Bitmap's sampling functions. It covers bilinear lookups at pixel centres, their
 * wrap-around and integer truncation, and nearest-neighbour wrapping. It also covers area means
 * over boxes and polygons, clipping of boxes to the image, and the results for non-finite
 * positions and empty images. Positions are texture coordinates in [0, 1], with u along the width
 * and v along the height.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/ARTSampler.h"
#include "core/Bitmap.h"

namespace {

using Core::BitmapImplementation;
using Gray8 = BitmapImplementation<unsigned char, 1>;
using Rgb8 = BitmapImplementation<unsigned char, 3>;
using Id32 = BitmapImplementation<unsigned int, 1>;
using GrayF = BitmapImplementation<float, 1>;
using RgbaF = BitmapImplementation<float, 4>;
using Box = Base::BoundingBox<float, 2>;
using PixelBox = Base::BoundingBox<size_t, 2>;
using Polygon = Base::Polygon<float, 2>;

Gray8 Ramp(size_t width, size_t height) {
    Gray8 image(width, height);
    // Multiplying by 37 modulo 251 spreads neighbouring values apart (pixel 6 holds 222, pixel 7
    // holds 259 % 251 = 8), so a sample from the wrong pixel shows.
    for (size_t k = 0; k < image.PixelCount(); ++k) image(k) = Gray8::Pixel((k * 37) % 251);
    return image;
}

// Sizes whose pixel centres are exact in float.
TEST(BitmapSampling, BilinearAtPixelCentresReturnsThePixel) {
    const Gray8 gray = Ramp(8, 4);
    RgbaF colour(8, 4);
    for (size_t k = 0; k < colour.PixelCount(); ++k) {
        colour(k) = RgbaF::Pixel(k / 32.0f, 1.0f - k / 32.0f, 0.25f, 1.0f);
    }
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 8; ++x) {
            const float u = (x + 0.5f) / 8.0f;
            const float v = (y + 0.5f) / 4.0f;
            // At a centre the blend gives the pixel full weight, so the unclamped (0) and clamped
            // (1) forms both return it exactly.
            EXPECT_EQ(gray.SampleBilinear<0>(u, v)[0], gray(x, y)[0]) << x << ", " << y;
            EXPECT_EQ(gray.SampleBilinear<1>(u, v)[0], gray(x, y)[0]);
            EXPECT_TRUE((colour.SampleBilinear<1>(u, v) == colour(x, y)).all());
            EXPECT_EQ(gray.SampleNearestNeighbour(u, v)[0], gray(x, y)[0]);
        }
    }
}

TEST(BitmapSampling, BilinearBlendsWrapAndTruncateIntegerRows) {
    // At (0, 0) the blend takes the four corners; each row blend of an 8-bit image is truncated.
    Gray8 corners(3, 3, Gray8::Pixel(0));
    // u = 0 lies half a pixel left of column 0's centre, so the blend weighs columns 2 and 0 by
    // halves, and likewise rows 2 and 0.
    corners(0, 0) = Gray8::Pixel(1);
    corners(2, 0) = Gray8::Pixel(2);
    corners(0, 2) = Gray8::Pixel(11);
    corners(2, 2) = Gray8::Pixel(20);
    // Top row: (20 + 11) / 2 -> 15; bottom row: (2 + 1) / 2 -> 1; result (15 + 1) / 2 = 8.
    EXPECT_EQ(corners.SampleBilinear<0>(0.0f, 0.0f)[0], 8);

    Gray8 pair(2, 1);
    pair(1) = Gray8::Pixel(255);
    // 0.5 lies midway between the centres 0.25 and 0.75, so 255 / 2 = 127.5 truncates to 127.
    EXPECT_EQ(pair.SampleBilinear<1>(0.5f, 0.5f)[0], 127);

    Id32 ids(2, 1);
    ids(0) = Id32::Pixel(4000000000u);
    ids(1) = Id32::Pixel(3);
    // The exact mean is 2000000001.5. A float cannot hold 2000000001, so the exact truncated
    // result shows the 32-bit blend keeps integer precision.
    EXPECT_EQ(ids.SampleBilinear<1>(0.5f, 0.5f)[0], 2000000001u);

    struct Case {
        float value;
        float unclamped, clamped;
    };
    // A 1 x 1 image returns its one value at any position; only the clamped form limits it to [0,
    // 1].
    for (const Case& c : {Case{2.0f, 2.0f, 1.0f}, Case{-0.5f, -0.5f, 0.0f}}) {
        const GrayF single(1, 1, GrayF::Pixel(c.value));
        EXPECT_EQ(single.SampleBilinear<0>(0.3f, 0.8f)[0], c.unclamped);
        EXPECT_EQ(single.SampleBilinear<1>(0.3f, 0.8f)[0], c.clamped);
    }
}

TEST(BitmapSampling, NearestNeighbourWrapsAndStaysInside) {
    Gray8 row(3, 1);
    for (size_t x = 0; x < 3; ++x) row(x) = Gray8::Pixel(10 * x);
    struct Case {
        float u;
        unsigned char expected;
    };
    const Case cases[] = {
        {0.0f, 0},         {1.0f, 0},  // wraps to column 0
        {-0.25f, 20},                  // 0.75 * 3 = 2.25
        {0.99999994f, 20},             // 0.99999994 * 3 rounds up to 3
        {2.5f, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row.SampleNearestNeighbour(c.u, 0.5f)[0], c.expected) << "u = " << c.u;
    }
}

// Non-finite positions must not turn into indices outside the image.
TEST(BitmapSampling, NonFinitePositionsReadAPixelOfTheImage) {
    const Gray8 image = Ramp(5, 3);
    // Only membership is checked, because which pixel a NaN or infinity maps to is left open.
    const auto inImage = [&image](int value) {
        return std::any_of(image.DataValues(), image.DataValues() + image.ValueCount(),
                           [value](unsigned char v) { return v == value; });
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& [u, v] : {std::pair{nan, 0.5f}, std::pair{0.5f, inf}, std::pair{-inf, nan}}) {
        EXPECT_TRUE(inImage(image.SampleNearestNeighbour(u, v)[0])) << u << ", " << v;
        const Gray8::Pixel blend = image.SampleBilinear<1>(u, v);
        const Gray8::Pixel area = image.SampleArea(Box{{u, v}, {1.0f, 1.0f}});
        // Sampling twice and comparing checks that the result is repeatable, including for a box
        // with a non-finite corner.
        EXPECT_EQ(blend[0], image.SampleBilinear<1>(u, v)[0]);
        EXPECT_EQ(area[0], image.SampleArea(Box{{u, v}, {1.0f, 1.0f}})[0]);
    }
}

TEST(BitmapSampling, AreaMeanOverBoxes) {
    Gray8 small(2, 2);
    small(0) = Gray8::Pixel(1);
    small(1) = small(2) = small(3) = Gray8::Pixel(2);
    EXPECT_EQ(small.SampleArea(Box{{0, 0}, {1, 1}})[0], 1);  // 7 / 4 truncated

    GrayF image(4, 2);
    for (size_t k = 0; k < 8; ++k) image(k) = GrayF::Pixel(float(k));
    // The whole-image mean of 0..7 is 28 / 8 = 3.5.
    EXPECT_EQ(image.SampleArea(Box{{0, 0}, {1, 1}})[0], 3.5f);
    // The pixel box takes columns 1 and 2 of both rows, max exclusive, so pixels 1, 2, 5 and 6.
    EXPECT_EQ(image.SampleArea(PixelBox{{1, 0}, {3, 2}})[0], (1 + 2 + 5 + 6) / 4.0f);

    // Inside one pixel column: one bilinear sample on the left edge of that column.
    const Gray8 ramp = Ramp(8, 4);
    const Box thin{{0.3f, 0.0f}, {0.33f, 1.0f}};  // columns 2.4 .. 2.64
    // The span 2.4 .. 2.64 holds no whole column, so the single sample is taken at column 2's left
    // edge, u = 2 / 8, and the box's vertical centre, v = 0.5.
    EXPECT_EQ(ramp.SampleArea(thin)[0], ramp.SampleBilinear<1>(2.0f / 8.0f, 2.0f / 4.0f)[0]);
}

TEST(BitmapSampling, AreaMeanOfLargeEightBitBoxesIsExact) {
    // 255 x 16,850,000 pixels exceeds 32 bits.
    const Gray8 white(4120, 4090, Gray8::Pixel(255));
    // 255 x 16,850,800 = 4,296,954,000, just over 4,294,967,295, so a 32-bit sum would wrap and
    // give a mean far below 255.
    EXPECT_EQ(white.SampleArea(Box{{0, 0}, {1, 1}})[0], 255);
}

TEST(BitmapSampling, BoxesOutsideTheImageAreClippedAndEmptyImagesGiveZero) {
    GrayF image(2, 1);
    image(0) = GrayF::Pixel(0.25f);
    image(1) = GrayF::Pixel(0.75f);
    // Clipped to [0.5, 1], the box covers only pixel 1.
    EXPECT_EQ(image.SampleArea(Box{{0.5f, 0.0f}, {1.5f, 1.0f}})[0], 0.75f);
    // Clipped to [0, 0.5], the box covers only pixel 0.
    EXPECT_EQ(image.SampleArea(Box{{-1.0f, -1.0f}, {0.5f, 1.0f}})[0], 0.25f);
    // The pixel box is clipped to column 1 of the single row.
    EXPECT_EQ(image.SampleArea(PixelBox{{1, 0}, {100, 100}})[0], 0.75f);
    // A box wholly outside or inverted falls back to one sample and reads nothing outside.
    EXPECT_TRUE(std::isfinite(image.SampleArea(Box{{3.0f, 3.0f}, {4.0f, 4.0f}})[0]));
    EXPECT_TRUE(std::isfinite(image.SampleArea(Box{{1.0f, 1.0f}, {0.0f, 0.0f}})[0]));

    // Default and zero-height images hold no pixels, so every sampler must return zero without
    // reading.
    const RgbaF empty;
    const Gray8 noRows(5, 0);
    EXPECT_TRUE((empty.SampleNearestNeighbour(0.5f, 0.5f) == 0.0f).all());
    EXPECT_TRUE((empty.SampleBilinear<1>(0.5f, 0.5f) == 0.0f).all());
    EXPECT_TRUE((empty.SampleArea(Box{{0, 0}, {1, 1}}) == 0.0f).all());
    EXPECT_TRUE((empty.SampleArea(Polygon{}, Box{{0, 0}, {1, 1}}, 16) == 0.0f).all());
    EXPECT_EQ(noRows.SampleArea(PixelBox{{0, 0}, {5, 1}})[0], 0);
    EXPECT_EQ(noRows.SampleNearestNeighbour(0.5f, 0.5f)[0], 0);
}

// Columns 0..3 hold 0, columns 4..7 hold 1.
GrayF HalfAndHalf() {
    GrayF image(8, 8);
    for (size_t y = 0; y < 8; ++y) {
        for (size_t x = 0; x < 8; ++x) image(x, y) = GrayF::Pixel(x < 4 ? 0.0f : 1.0f);
    }
    return image;
}

TEST(BitmapSampling, PolygonAreaCountsOnlyPointsInside) {
    const GrayF image = HalfAndHalf();
    const Box whole{{0, 0}, {1, 1}};
    // Counter-clockwise with v up: interior left of every edge. The strip lies in the 0 half,
    // away from the wrap-around blend at u = 0.
    const Polygon strip{{{0.125f, 0.1f}, {0.375f, 0.1f}, {0.375f, 0.9f}, {0.125f, 0.9f}}, true};
    // Each sample inside the strip is blended only from the zero columns, so all 256 read exactly
    // 0; the right strip reads only ones.
    EXPECT_EQ(image.SampleArea(strip, whole, 256)[0], 0.0f);
    const Polygon rightStrip{{{0.625f, 0.1f}, {0.875f, 0.1f}, {0.875f, 0.9f}, {0.625f, 0.9f}},
                             true};
    EXPECT_EQ(image.SampleArea(rightStrip, whole, 256)[0], 1.0f);

    // Without vertices every sample counts: the mean of the bilinear samples of the sequence.
    const float all = image.SampleArea(Polygon{}, whole, 256)[0];
    // Samples near u = 0 and u = 0.5 blend across the edges between the halves, so the mean is
    // only near 0.5.
    EXPECT_NEAR(all, 0.5f, 0.02f);
    // A second call must give the identical value, so the sample sequence is deterministic.
    EXPECT_EQ(image.SampleArea(Polygon{}, whole, 256)[0], all);
}

TEST(BitmapSampling, PolygonAreaFallsBackToTheCentreSample) {
    const GrayF image = HalfAndHalf();
    const Box box{{0.5f, 0.25f}, {0.75f, 0.5f}};
    // The box centre is (0.625, 0.375).
    const float centre = image.SampleBilinear<1>(0.625f, 0.375f)[0];
    const Polygon square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true};
    const Polygon clockwise{{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true};
    Polygon invalid = square;
    invalid.valid = false;
    // A zero sample count, a polygon marked invalid and a clockwise polygon each give the single
    // bilinear sample at the box centre.
    EXPECT_EQ(image.SampleArea(square, box, 0)[0], centre);
    EXPECT_EQ(image.SampleArea(invalid, box, 64)[0], centre);
    EXPECT_EQ(image.SampleArea(clockwise, box, 64)[0], centre);
    // A box without a whole pixel gives the centre sample as well.
    const Box tiny{{0.51f, 0.26f}, {0.52f, 0.27f}};
    const float cu = tiny.min.x() + (tiny.max.x() - tiny.min.x()) * 0.5f;
    const float cv = tiny.min.y() + (tiny.max.y() - tiny.min.y()) * 0.5f;
    // The centre is recomputed from the box as min plus half the extent, so the comparison uses
    // those exact float values.
    EXPECT_EQ(image.SampleArea(square, tiny, 64)[0], image.SampleBilinear<1>(cu, cv)[0]);
}

}  // namespace
