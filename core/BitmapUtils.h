// sRGB transfer functions and the brightness / contrast / saturation adjustment of 8-bit colour
// images. Textures are adjusted on a private copy before the copy is published to the scene;
// the viewport renderer decodes sRGB with the same constants. The adjustment works in linear
// light, single precision, pixels in parallel on oneTBB; its results do not depend on the
// number of threads.
#pragma once

#include "core/Bitmap.h"

namespace Core {

class BitmapUtils {
public:
    static constexpr float sRGB_LINEAR_RGB_CONSTANT_A = 0.055f;
    static constexpr float sRGB_TO_LINEAR_RGB_VALUE_BOUNDARY = 0.04045f;
    static constexpr float LINEAR_RGB_TO_sRGB_VALUE_BOUNDARY = 0.0031308f;
    static constexpr float sRGB_LINEAR_RGB_CONVERSION_MUL = 12.92f;
    static constexpr float GAMMA_EXPONENT = 2.4f;
    static constexpr float INVERTED_GAMMA_EXPONENT = 0.41666666f;

    static float SrgbToLinear(float x);
    static float LinearToSrgb(float x);

    // Channels 0..2 of every pixel: decode from sRGB, apply the saturation and contrast matrix
    // and the contrast and brightness offset, encode and clamp to 0..255. Alpha is untouched.
    // Neutral values are 0, 1, 1 (which still move 255 to 254: callers skip the call then).
    template <int N>
    static void ApplyBrightnessContrastSaturation(BitmapImplementation<unsigned char, N>& image,
                                                  float brightness, float contrast,
                                                  float saturation);
};

extern template void BitmapUtils::ApplyBrightnessContrastSaturation<3>(
    BitmapImplementation<unsigned char, 3>&, float, float, float);
extern template void BitmapUtils::ApplyBrightnessContrastSaturation<4>(
    BitmapImplementation<unsigned char, 4>&, float, float, float);

}  // namespace Core
