// Isolated colour outliers of a linear RGB image, as a viewer sees them: each channel clamped to
// [0, 1] and sRGB-encoded, two pixels differ by their largest channel difference. A pixel is an
// isolated colour outlier when it differs by more than `threshold` from every neighbour of its 3x3
// block (at least three of them, so that border pixels count too). A denoised image adds an
// outlier where it has one with a channel beyond every raw value of that 3x3 block by more than
// `threshold`: a colour that the raw image does not hold there. (A raw speck that the denoiser
// damps, or a raw pixel that it keeps while it smooths the neighbours, may stay isolated; its
// colour is the raw image's own.)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace DenoiseTest {

struct OutlierCount {
    size_t raw = 0, denoised = 0, added = 0;
};

inline std::vector<float> displayed(const float* rgb, size_t pixelCount, size_t pixelStride) {
    std::vector<float> shown(pixelCount * 3);
    for (size_t p = 0; p < pixelCount; ++p)
        for (int c = 0; c < 3; ++c) {
            const float v = std::isfinite(rgb[p * pixelStride + c])
                                ? std::clamp(rgb[p * pixelStride + c], 0.0f, 1.0f)
                                : 1.0f;
            shown[3 * p + c] =
                v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        }
    return shown;
}

inline float difference(const float* a, const float* b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// One flag per pixel: an isolated colour outlier of the displayed image.
inline std::vector<bool> isolatedOutliers(const std::vector<float>& shown, size_t width,
                                          size_t height, float threshold) {
    std::vector<bool> outlier(width * height, false);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const size_t p = y * width + x;
            int neighbours = 0;
            bool apart = true;
            for (int dy = -1; dy <= 1 && apart; ++dy)
                for (int dx = -1; dx <= 1 && apart; ++dx) {
                    const long qx = long(x) + dx, qy = long(y) + dy;
                    if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= long(width) ||
                        qy >= long(height))
                        continue;
                    ++neighbours;
                    apart = difference(&shown[3 * p],
                                       &shown[3 * (size_t(qy) * width + size_t(qx))]) > threshold;
                }
            outlier[p] = apart && neighbours >= 3;
        }
    return outlier;
}

// Whether a channel of `colour` lies more than `margin` above or below all values of that
// channel in the 3x3 block around (x, y) of the displayed image.
inline bool beyondBlock(const std::vector<float>& shown, const float* colour, size_t x, size_t y,
                        size_t width, size_t height, float margin) {
    for (int c = 0; c < 3; ++c) {
        float low = 1.0f, high = 0.0f;
        for (size_t qy = y ? y - 1 : 0; qy <= std::min(y + 1, height - 1); ++qy)
            for (size_t qx = x ? x - 1 : 0; qx <= std::min(x + 1, width - 1); ++qx) {
                low = std::min(low, shown[3 * (qy * width + qx) + c]);
                high = std::max(high, shown[3 * (qy * width + qx) + c]);
            }
        if (colour[c] > high + margin || colour[c] < low - margin) return true;
    }
    return false;
}

// Raw and denoised images of width x height pixels, `pixelStride` floats apart (RGB first).
inline OutlierCount CountOutliers(const float* raw, const float* denoised, size_t width,
                                  size_t height, size_t pixelStride, float threshold = 0.2f) {
    const size_t pixels = width * height;
    const std::vector<float> shownRaw = displayed(raw, pixels, pixelStride),
                             shownDenoised = displayed(denoised, pixels, pixelStride);
    const std::vector<bool> inRaw = isolatedOutliers(shownRaw, width, height, threshold),
                            inDenoised = isolatedOutliers(shownDenoised, width, height, threshold);
    OutlierCount count;
    for (size_t p = 0; p < pixels; ++p) {
        count.raw += inRaw[p];
        count.denoised += inDenoised[p];
        count.added += inDenoised[p] && beyondBlock(shownRaw, &shownDenoised[3 * p], p % width,
                                                    p / width, width, height, threshold);
    }
    return count;
}

}  // namespace DenoiseTest
