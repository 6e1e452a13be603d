/*
 * Tests BitmapImplementation's storage and editing. It covers construction defaults, including
 * opaque alpha, and construction from a pixel, a pointer or a vector. It also covers channel
 * edits, flips and quarter turns, expansion to four channels, equality, the per-channel matrix
 * view, moves and casting from the Bitmap base. Pixels are stored row by row with channels
 * interleaved, so pixel k of a width-w image sits at column k % w and row k / w.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/Bitmap.h"

namespace {

using Core::BitmapImplementation;
using Gray8 = BitmapImplementation<unsigned char, 1>;
using GrayAlpha8 = BitmapImplementation<unsigned char, 2>;
using Rgb8 = BitmapImplementation<unsigned char, 3>;
using Rgba8 = BitmapImplementation<unsigned char, 4>;
using Id32 = BitmapImplementation<unsigned int, 1>;
using GrayF = BitmapImplementation<float, 1>;
using GrayAlphaF = BitmapImplementation<float, 2>;
using RgbF = BitmapImplementation<float, 3>;
using RgbaF = BitmapImplementation<float, 4>;

template <typename B>
std::vector<typename B::Pixel> Pixels(const B& bitmap) {
    std::vector<typename B::Pixel> pixels;
    // Pixels are copied by flat index, in storage order.
    for (size_t i = 0; i < bitmap.PixelCount(); ++i) pixels.push_back(bitmap(i));
    return pixels;
}

template <typename B>
std::vector<double> Values(const B& bitmap) {
    // Widening to double lets one comparison serve any value type.
    return std::vector<double>(bitmap.DataValues(), bitmap.DataValues() + bitmap.ValueCount());
}

// A 3 x 2 two-channel image with rows (a b c) and (d e f); pixel k holds (k, 100 + k), so a
// swapped channel order shows as well as a misplaced pixel.
GrayAlpha8 Letters() {
    GrayAlpha8 image(3, 2, false);
    for (size_t k = 0; k < 6; ++k) image(k) = GrayAlpha8::Pixel(k, 100 + k);
    return image;
}

std::vector<int> FirstChannel(const GrayAlpha8& image) {
    std::vector<int> values;
    for (size_t k = 0; k < image.PixelCount(); ++k) {
        // Checking the pair on every pixel lets callers compare channel 0 alone as the letter.
        EXPECT_EQ(image(k)[1], 100 + image(k)[0]) << "channels of pixel " << k << " moved apart";
        values.push_back(image(k)[0]);
    }
    return values;
}

TEST(Bitmap, ConstructionSetsZerosAndOpaqueAlpha) {
    const Rgba8 empty;
    EXPECT_EQ(empty.Width(), 0u);
    EXPECT_EQ(empty.Height(), 0u);
    EXPECT_EQ(empty.PixelCount(), 0u);
    EXPECT_EQ(empty.ValueCount(), 0u);
    EXPECT_EQ(empty.ByteCount(), 0u);
    EXPECT_EQ(empty, Rgba8());

    const Rgba8 opaque(2, 1, true);
    // Only alpha becomes 255; the colour channels stay zero.
    const std::vector<unsigned char> opaqueValues(opaque.DataValues(), opaque.DataValues() + 8);
    EXPECT_EQ(opaqueValues, (std::vector<unsigned char>{0, 0, 0, 255, 0, 0, 0, 255}));
    const Rgba8 clear(2, 1, false);
    EXPECT_EQ(std::vector<unsigned char>(clear.DataValues(), clear.DataValues() + 8),
              std::vector<unsigned char>(8, 0));

    // Float opaque alpha is 1.0. A three-channel image has no alpha, so every value stays zero.
    EXPECT_EQ(GrayAlphaF(1, 1, true)(0, 0).matrix(), Eigen::Vector2f(0.0f, 1.0f));
    EXPECT_EQ(RgbF(1, 1, true)(0, 0).matrix(), Eigen::Vector3f::Zero());
    // The two-argument constructor defaults to opaque alpha.
    EXPECT_EQ(Rgba8(3, 2)(2, 1)[3], 255);
    EXPECT_EQ(RgbaF(3, 2)(2, 1)[3], 1.0f);
    // Unsigned int alpha is 1, as for float, not the type's maximum.
    EXPECT_EQ((BitmapImplementation<unsigned int, 4>(1, 1)(0)[3]), 1u);

    const RgbaF film(5, 3);
    EXPECT_EQ(film.ChannelCount(), 4u);
    // 5 x 3 pixels x 4 channels gives 60 values, and x 4 bytes per float gives 240 bytes.
    EXPECT_EQ(film.ValueCount(), 60u);
    EXPECT_EQ(film.ByteCount(), 240u);
    EXPECT_EQ(film.ValueTypeId(), std::type_index(typeid(float)));
    EXPECT_EQ(Id32(2, 2).ValueTypeId(), std::type_index(typeid(unsigned int)));
    // 2 x 2 single-channel 32-bit values make 16 bytes.
    EXPECT_EQ(Id32(2, 2).ByteCount(), 16u);
}

TEST(Bitmap, ConstructsFromPixelValuesAndPointer) {
    const Rgb8 filled(2, 2, Rgb8::Pixel(1, 2, 3));
    for (const auto& pixel : Pixels(filled))
        EXPECT_EQ(pixel.matrix(), Eigen::Vector3i(1, 2, 3).cast<unsigned char>());

    const float source[] = {1, 2, 3, 4, 5, 6};
    const GrayAlphaF copied(3, 1, source);
    // Values are taken in order, two per pixel, so pixel 2 holds source[4] and source[5].
    EXPECT_EQ(copied(2, 0)[0], 5.0f);
    EXPECT_EQ(copied(2, 0)[1], 6.0f);
    const GrayAlphaF taken(3, 1, std::vector<float>(source, source + 6));
    // Copying from a pointer and taking over a vector must give equal images.
    EXPECT_EQ(taken, copied);
    // DataVoid is the same storage as DataValues, without a type.
    EXPECT_EQ(copied.DataVoid(), static_cast<const void*>(copied.DataValues()));
}

TEST(Bitmap, ChannelEditsTouchOnlyTheirChannel) {
    Rgba8 image(3, 2, Rgba8::Pixel(1, 2, 3, 4));
    // Channel 1 becomes 9 in every pixel, and the other channels stay untouched.
    image.SetChannelValue(1, 9);
    for (const auto& pixel : Pixels(image)) {
        EXPECT_EQ(pixel.matrix(), (Eigen::Matrix<unsigned char, 4, 1>(1, 9, 3, 4)));
    }
    // Only channel 3 changes: 4 becomes 255 while channel 2 keeps 3.
    image.SetAlphaToOpaque();
    EXPECT_EQ(image(2, 1)[3], 255);
    EXPECT_EQ(image(2, 1)[2], 3);

    Gray8 gray(2, 2);
    gray.SetChannelValue(0, 7);
    EXPECT_EQ(Values(gray), std::vector<double>(4, 7));
    Rgb8 rgb(1, 1, Rgb8::Pixel(5, 6, 7));
    // A three-channel image has no alpha, so the blue value 7 must survive.
    rgb.SetAlphaToOpaque();
    EXPECT_EQ(rgb(0)[2], 7);

    gray.Fill(Gray8::Pixel(3));
    EXPECT_EQ(Values(gray), std::vector<double>(4, 3));
}

TEST(Bitmap, FlipsAndRotationsMovePixelsWhole) {
    struct Case {
        const char* name;
        void (*edit)(GrayAlpha8&);
        size_t width, height;
        std::vector<int> rows;  // pixel letters a..f as 0..5, row by row
    };
    // The expectations follow from the 3 x 2 layout (a b c / d e f). A clockwise turn gives a 2 x
    // 3 image with rows d a, e b, f c; a counter-clockwise turn gives c f, b e, a d.
    const Case cases[] = {
        {"FlipX", [](GrayAlpha8& b) { b.FlipX(); }, 3, 2, {2, 1, 0, 5, 4, 3}},
        {"FlipY", [](GrayAlpha8& b) { b.FlipY(); }, 3, 2, {3, 4, 5, 0, 1, 2}},
        {"Rotate90Clockwise",
         [](GrayAlpha8& b) { b.Rotate90Clockwise(); },
         2,
         3,
         {3, 0, 4, 1, 5, 2}},
        {"Rotate90CounterClockwise",
         [](GrayAlpha8& b) { b.Rotate90CounterClockwise(); },
         2,
         3,
         {2, 5, 1, 4, 0, 3}},
        {"four clockwise turns",
         [](GrayAlpha8& b) {
             // Four clockwise turns must restore both the size and the order.
             for (int i = 0; i < 4; ++i) b.Rotate90Clockwise();
         },
         3,
         2,
         {0, 1, 2, 3, 4, 5}},
        {"clockwise then counter-clockwise",
         [](GrayAlpha8& b) {
             // One turn each way must cancel, including the swap of width and height.
             b.Rotate90Clockwise();
             b.Rotate90CounterClockwise();
         },
         3,
         2,
         {0, 1, 2, 3, 4, 5}},
        {"two FlipX",
         [](GrayAlpha8& b) {
             b.FlipX();
             b.FlipX();
         },
         3,
         2,
         {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        GrayAlpha8 image = Letters();
        c.edit(image);
        EXPECT_EQ(image.Width(), c.width) << c.name;
        EXPECT_EQ(image.Height(), c.height) << c.name;
        // Channel 0 is compared row by row against the letters, while FirstChannel checks channel
        // 1 on the way.
        EXPECT_EQ(FirstChannel(image), c.rows) << c.name;
    }
}

TEST(Bitmap, FlipsAndRotationsOfDegenerateImages) {
    Gray8 row(3, 1, Gray8::Pixel(0));
    row(0) = Gray8::Pixel(1);
    const Gray8 rowBefore = row;
    // A single row flipped vertically must stay as it was, marker pixel included, and so must a
    // single column flipped horizontally.
    row.FlipY();
    EXPECT_EQ(row, rowBefore);
    Gray8 column(1, 3, Gray8::Pixel(0));
    column(2) = Gray8::Pixel(1);
    const Gray8 columnBefore = column;
    column.FlipX();
    EXPECT_EQ(column, columnBefore);

    RgbaF empty(0, 5);
    // A 0 x 5 image still swaps its size to 5 x 0 on a turn, and the flips that follow must leave
    // it empty.
    empty.Rotate90Clockwise();
    EXPECT_EQ(empty.Width(), 5u);
    EXPECT_EQ(empty.Height(), 0u);
    empty.FlipX();
    empty.FlipY();
    EXPECT_EQ(empty.ValueCount(), 0u);
}

TEST(Bitmap, ExpandChannelsToFour) {
    // Gray is copied into red, green and blue with opaque alpha; for gray-alpha the fourth channel
    // keeps its alpha, 20.
    const auto gray = Gray8(1, 1, Gray8::Pixel(200)).ExpandChannels<4>();
    EXPECT_EQ((*gray)(0).cast<int>().matrix(), Eigen::Vector4i(200, 200, 200, 255));
    const auto grayAlpha = GrayAlpha8(1, 1, GrayAlpha8::Pixel(10, 20)).ExpandChannels<4>();
    EXPECT_EQ((*grayAlpha)(0).cast<int>().matrix(), Eigen::Vector4i(10, 10, 10, 20));
    const auto rgb = Rgb8(1, 1, Rgb8::Pixel(1, 2, 3)).ExpandChannels<4>();
    EXPECT_EQ((*rgb)(0).cast<int>().matrix(), Eigen::Vector4i(1, 2, 3, 255));
    const auto ids = Id32(1, 1, Id32::Pixel(7)).ExpandChannels<4>();
    // Unsigned int expansion uses 1 for alpha, as the constructor does.
    EXPECT_EQ((*ids)(0).cast<int>().matrix(), Eigen::Vector4i(7, 7, 7, 1));
    const auto grayF = GrayF(1, 1, GrayF::Pixel(0.5f)).ExpandChannels<4>();
    EXPECT_EQ((*grayF)(0).matrix(), Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1));

    Rgba8 rgba(3, 2, false);
    for (size_t k = 0; k < 6; ++k) rgba(k) = Rgba8::Pixel(k, 2 * k, 3 * k, 4 * k);
    const auto same = rgba.ExpandChannels<4>();
    // A four-channel image must expand to an equal copy.
    EXPECT_EQ(*same, rgba);

    const auto wide = Rgb8(3, 2, Rgb8::Pixel(9, 8, 7)).ExpandChannels<4>();
    EXPECT_EQ(wide->Width(), 3u);
    EXPECT_EQ(wide->Height(), 2u);
    // Width and height are kept, and the last pixel, (2, 1), must map to itself.
    EXPECT_EQ((*wide)(2, 1).cast<int>().matrix(), Eigen::Vector4i(9, 8, 7, 255));
}

TEST(Bitmap, EqualityComparesSizeAndValuesAsNumbers) {
    const Gray8 wide(3, 2, Gray8::Pixel(1));
    const Gray8 tall(2, 3, Gray8::Pixel(1));
    // The same values with transposed sizes must compare unequal.
    EXPECT_NE(wide, tall);
    Gray8 changed = wide;
    changed(1, 1) = Gray8::Pixel(2);
    EXPECT_NE(changed, wide);

    GrayF withNaN(2, 1, GrayF::Pixel(0.0f));
    withNaN(1) = GrayF::Pixel(std::numeric_limits<float>::quiet_NaN());
    const GrayF copy = withNaN;
    // Values compare as numbers: NaN differs from itself, so a copy holding NaN is unequal, while
    // 0.0 and -0.0 count as equal.
    EXPECT_NE(copy, withNaN);
    EXPECT_EQ(GrayF(1, 1, GrayF::Pixel(0.0f)), GrayF(1, 1, GrayF::Pixel(-0.0f)));
}

TEST(Bitmap, DataChannelViewsOneChannelAsRowsByColumns) {
    Rgb8 image(4, 3, false);
    for (size_t k = 0; k < image.PixelCount(); ++k) image(k) = Rgb8::Pixel(k, 50 + k, 100 + k);
    // The view is height x width over one channel, so element (r, c) is pixel (c, r), and writes
    // to it reach the image.
    auto blue = image.DataChannel(2);
    ASSERT_EQ(blue.rows(), 3);
    ASSERT_EQ(blue.cols(), 4);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(blue(r, c), image(c, r)[2]);
        }
    }
    blue(2, 1) = 7;
    EXPECT_EQ(image(1, 2)[2], 7);
    // Pixel (1, 2) is pixel 9; its green value 59 shows the write changed only the blue channel.
    EXPECT_EQ(image(1, 2)[1], 50 + 9);
}

TEST(Bitmap, MovedFromKeepsItsSizeWithoutValues) {
    RgbaF source(4, 2);
    const RgbaF copy = source;
    RgbaF target(std::move(source));
    EXPECT_EQ(target, copy);
    // The moved-from image keeps its size but loses its storage; assigning a copy to it, as below,
    // restores it.
    EXPECT_EQ(source.Width(), 4u);
    EXPECT_EQ(source.Height(), 2u);
    EXPECT_EQ(source.DataValues(), nullptr);

    RgbaF assigned;
    assigned = std::move(target);
    EXPECT_EQ(assigned, copy);
    source = copy;
    EXPECT_EQ(source, copy);
}

TEST(Bitmap, CastReturnsTheConcreteImage) {
    std::unique_ptr<Core::Bitmap> bitmap = std::make_unique<Rgb8>(2, 1, Rgb8::Pixel(4, 5, 6));
    ASSERT_EQ(bitmap->ChannelCount(), 3u);
    // Cast returns the concrete image from a Bitmap reference; the channel count is checked first
    // so the cast names the matching type.
    EXPECT_EQ(Rgb8::Cast(*bitmap)(1, 0)[1], 5);
    const Core::Bitmap& constant = *bitmap;
    EXPECT_EQ(Rgb8::Cast(constant).Width(), 2u);
    // Size returns width and height together as a SizeVector.
    EXPECT_EQ(constant.Size(), Core::Bitmap::SizeVector(2, 1));
}

}  // namespace
