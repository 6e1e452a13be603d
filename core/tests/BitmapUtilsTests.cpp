/*
 * Checks the sRGB transfer functions and the brightness, contrast and saturation adjustment on
 * 8-bit images. It covers exact values at the transfer breakpoints, a table of single-colour
 * results, untouched alpha, empty images, and equal output with one thread or many.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "core/BitmapUtils.h"

namespace {

using Core::BitmapImplementation;
using Core::BitmapUtils;
using Rgb8 = BitmapImplementation<unsigned char, 3>;
using Rgba8 = BitmapImplementation<unsigned char, 4>;

// Runs one colour through the adjustment by wrapping it in a 1x1 image; components are cast to
// unsigned char, so they must lie in 0..255.
Eigen::Vector3i Adjusted(Eigen::Vector3i colour, float brightness, float contrast,
                         float saturation) {
    Rgb8 image(1, 1, Rgb8::Pixel(colour.cast<unsigned char>()));
    BitmapUtils::ApplyBrightnessContrastSaturation<3>(image, brightness, contrast, saturation);
    return image(0).matrix().cast<int>();
}

TEST(BitmapUtils, SrgbTransferFunctions) {
    // The breakpoint itself must take the linear branch, a division by 12.92.
    EXPECT_EQ(BitmapUtils::SrgbToLinear(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(BitmapUtils::SrgbToLinear(1.0f), 1.0f);
    EXPECT_NEAR(BitmapUtils::SrgbToLinear(0.5f), 0.21404114f, 1e-7f);
    // Negative input also takes the linear branch.
    EXPECT_EQ(BitmapUtils::LinearToSrgb(-0.5f), -0.5f * 12.92f);
    EXPECT_EQ(BitmapUtils::LinearToSrgb(0.0031308f), 0.0031308f * 12.92f);
    // 1.055 * 1 - 0.055 is the float just below 1.
    EXPECT_EQ(BitmapUtils::LinearToSrgb(1.0f), std::nextafter(1.0f, 0.0f));
    // 0.0625 is exact in float, so the loop visits 17 values, 0 and 1 included.
    for (float x = 0.0f; x <= 1.0f; x += 0.0625f) {
        EXPECT_NEAR(BitmapUtils::LinearToSrgb(BitmapUtils::SrgbToLinear(x)), x, 2e-7f);
    }
}

TEST(BitmapUtils, BrightnessContrastSaturationTable) {
    struct Case {
        Eigen::Vector3i colour;
        float brightness, contrast, saturation;
        Eigen::Vector3i expected;
    };
    // The table fixes the exact rounding: white at neutral settings gives 254, and brightness 1 on
    // (0, 90, 255) gives 254 in red.
    const Case cases[] = {
        {{0, 0, 0}, 0, 1, 1, {0, 0, 0}},           {{255, 255, 255}, 0, 1, 1, {254, 254, 254}},
        {{10, 200, 30}, 0, 1, 0, {160, 160, 160}}, {{10, 200, 30}, 0, 0, 1, {187, 187, 187}},
        {{0, 90, 255}, 2, 1, 1, {255, 255, 255}},  {{0, 90, 255}, -1, 1, 1, {0, 0, 0}},
        {{0, 90, 255}, 1, 1, 1, {254, 255, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Adjusted(c.colour, c.brightness, c.contrast, c.saturation), c.expected)
            << "colour " << c.colour.transpose() << " b " << c.brightness << " c " << c.contrast
            << " s " << c.saturation;
    }
}

TEST(BitmapUtils, AlphaIsLeftAloneAndEmptyImagesReturn) {
    Rgba8 image(4, 1, false);
    for (size_t k = 0; k < 4; ++k) image(k) = Rgba8::Pixel(10 * k, 20, 30, 60 * k + 1);
    BitmapUtils::ApplyBrightnessContrastSaturation<4>(image, 0.3f, 1.7f, 0.2f);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(image(k)[3], 60 * k + 1);
    // Pixel 0 holds (0, 20, 30), so the four-channel result must equal the three-channel one.
    EXPECT_EQ(image(0).head<3>().cast<int>().matrix(), Adjusted({0, 20, 30}, 0.3f, 1.7f, 0.2f));

    Rgba8 empty;
    BitmapUtils::ApplyBrightnessContrastSaturation<4>(empty, 1, 2, 3);
    EXPECT_EQ(empty, Rgba8());
}

TEST(BitmapUtils, ResultsDoNotDependOnTheThreadCount) {
    Rgba8 source(300, 200, false);
    for (size_t i = 0; i < source.ValueCount(); ++i) {
        // A multiplicative hash of the index gives every byte, alpha included, a varied value.
        source.DataValues()[i] = static_cast<unsigned char>((i * 2654435761u) >> 7);
    }
    Rgba8 single = source;
    {
        // The cap on parallelism lasts only until the end of this block.
        tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
        BitmapUtils::ApplyBrightnessContrastSaturation<4>(single, 0.1f, 1.3f, 0.6f);
    }
    Rgba8 parallel = source;
    BitmapUtils::ApplyBrightnessContrastSaturation<4>(parallel, 0.1f, 1.3f, 0.6f);
    EXPECT_EQ(single, parallel);
    // Makes sure the adjustment changed something, so the equality above is not trivial.
    EXPECT_NE(single, source);
}

}  // namespace
