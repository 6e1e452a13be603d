/*
 * Converts single values between sRGB and linear light with the piecewise sRGB curve, and adjusts
 * brightness, contrast and saturation of 8-bit images with three or four channels. The adjustment
 * decodes each channel through a 256-entry table, mixes channels 0..2 with a 3x3 matrix in linear
 * light, adds an offset, then encodes and truncates back to bytes. Pixels are independent, so the
 * way the work is split among threads cannot change the result.
 */
#include "core/BitmapUtils.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cmath>
#include <cstdint>

namespace Core {

// The linear part meets the power part at the boundary: 0.04045 / 12.92 and ((0.04045 + 0.055) /
// 1.055)^2.4 are both about 0.00313.
float BitmapUtils::SrgbToLinear(float x) {
    if (x <= sRGB_TO_LINEAR_RGB_VALUE_BOUNDARY) {
        return x / sRGB_LINEAR_RGB_CONVERSION_MUL;
    }
    return std::pow((x + sRGB_LINEAR_RGB_CONSTANT_A) / (1.0f + sRGB_LINEAR_RGB_CONSTANT_A),
                    GAMMA_EXPONENT);
}

// Inverse of SrgbToLinear. Example: 0.5 gives 0.5^(1/2.4) * 1.055 - 0.055, about 0.7354.
float BitmapUtils::LinearToSrgb(float x) {
    if (x <= LINEAR_RGB_TO_sRGB_VALUE_BOUNDARY) {
        return x * sRGB_LINEAR_RGB_CONVERSION_MUL;
    }
    return std::pow(x, INVERTED_GAMMA_EXPONENT) * (1.0f + sRGB_LINEAR_RGB_CONSTANT_A) -
           sRGB_LINEAR_RGB_CONSTANT_A;
}

namespace {

// Limited to at least 0, then to at most 255 (NaN becomes 0), truncated toward zero.
unsigned char ToByte(float value) {
    value = value > 0.0f ? value : 0.0f;
    value = value < 255.0f ? value : 255.0f;
    // Truncation toward zero, so 254.9 becomes 254.
    return static_cast<unsigned char>(value);
}

}  // namespace

// Only channels 0..2 are read and written, so N must be at least 3; N also serves as the pixel
// stride. The weights 0.3086, 0.6094 and 0.0820 sum to 1, so saturation 0 gives all three rows the
// same luminance weights.
template <int N>
void BitmapUtils::ApplyBrightnessContrastSaturation(BitmapImplementation<unsigned char, N>& image,
                                                    float brightness, float contrast,
                                                    float saturation) {
    // Luminance-weighted saturation matrix scaled by the contrast; rows are output channels.
    const float wr = (1.0f - saturation) * 0.3086f;
    const float wg = (1.0f - saturation) * 0.6094f;
    const float wb = (1.0f - saturation) * 0.0820f;
    const float m[3][3] = {
        {contrast * (saturation + wr), contrast * wg, contrast * wb},
        {contrast * wr, contrast * (saturation + wg), contrast * wb},
        {contrast * wr, contrast * wg, contrast * (saturation + wb)},
    };
    // For a grey pixel of linear value l, each row sums to contrast * l, so the output is contrast
    // * l + (1 - contrast) * 0.5 + brightness. Contrast therefore pivots around 0.5.
    const float offset = (1.0f - contrast) * 0.5f + brightness;

    const int64_t pixelCount = static_cast<int64_t>(image.PixelCount());
    if (pixelCount <= 0) {
        return;
    }
    // An 8-bit channel has 256 values: decode each once.
    float linear[256];
    for (int value = 0; value < 256; ++value) {
        linear[value] = SrgbToLinear(value / 255.0f);
    }
    unsigned char* values = image.DataValues();
    tbb::task_group_context context;
    // Each iteration writes only its own pixel, so no synchronisation is needed.
    tbb::parallel_for(
        tbb::blocked_range<int64_t>(0, pixelCount, 1),
        [&](const tbb::blocked_range<int64_t>& range) {
            for (int64_t i = range.begin(); i != range.end(); ++i) {
                unsigned char* pixel = values + i * N;
                const float lin0 = linear[pixel[0]];
                const float lin1 = linear[pixel[1]];
                const float lin2 = linear[pixel[2]];
                for (int r = 0; r < 3; ++r) {
                    // The fixed summation order (channel 2, then 1, then 0) keeps float rounding
                    // identical on every run.
                    const float v = (m[r][2] * lin2 + m[r][1] * lin1) + m[r][0] * lin0;
                    pixel[r] = ToByte(255.0f * LinearToSrgb(v + offset));
                }
            }
        },
        tbb::auto_partitioner(), context);
}

template void BitmapUtils::ApplyBrightnessContrastSaturation<3>(
    BitmapImplementation<unsigned char, 3>&, float, float, float);
template void BitmapUtils::ApplyBrightnessContrastSaturation<4>(
    BitmapImplementation<unsigned char, 4>&, float, float, float);

}  // namespace Core
