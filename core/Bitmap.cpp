/*
 * Implements the pixel operations of BitmapImplementation on its single vector of interleaved,
 * row-major values. The constructors either zero the values, repeat one pixel, take over a vector
 * or copy a buffer. The flips swap mirrored pixels or rows in place, while the rotations write
 * into a new vector and then exchange the width and height. ExpandChannels builds an opaque
 * 4-channel copy, and the macro at the end instantiates every listed type together with its
 * expansion.
 */
#include "core/Bitmap.h"

#include <algorithm>
#include <utility>

namespace Core {

Bitmap::~Bitmap() = default;

template <typename T, int N>
BitmapImplementation<T, N>::BitmapImplementation(size_t width, size_t height, bool opaque)
    : Bitmap(SizeVector(width, height)), values(width * height * N, T(0)) {
    // Only 2- and 4-channel images have an alpha channel, so for the others this call leaves the
    // zeroed values as they are.
    if (opaque) {
        SetAlphaToOpaque();
    }
}

template <typename T, int N>
BitmapImplementation<T, N>::BitmapImplementation(size_t width, size_t height,
                                                 std::vector<T>&& values)
    : Bitmap(SizeVector(width, height)), values(std::move(values)) {}

template <typename T, int N>
BitmapImplementation<T, N>::BitmapImplementation(size_t width, size_t height, const Pixel& pixel)
    : Bitmap(SizeVector(width, height)) {
    const size_t pixelCount = width * height;
    // Reserving first avoids reallocating while N values are appended per pixel; with zero pixels
    // the vector stays empty.
    values.reserve(pixelCount * N);
    for (size_t i = 0; i < pixelCount; ++i) {
        values.insert(values.end(), pixel.data(), pixel.data() + N);
    }
}

template <typename T, int N>
BitmapImplementation<T, N>::BitmapImplementation(size_t width, size_t height, const T* source)
    : Bitmap(SizeVector(width, height)), values(source, source + width * height * N) {}

template <typename T, int N>
bool BitmapImplementation<T, N>::operator==(const BitmapImplementation& other) const {
    // The value counts are compared before std::equal, which reads as many of other's values as
    // this bitmap holds.
    return size == other.size && values.size() == other.values.size() &&
           std::equal(values.begin(), values.end(), other.values.begin());
}

template <typename T, int N>
void BitmapImplementation<T, N>::Fill(const Pixel& pixel) {
    Pixel* pixels = DataPixels();
    const size_t pixelCount = PixelCount();
    for (size_t i = 0; i < pixelCount; ++i) {
        pixels[i] = pixel;
    }
}

template <typename T, int N>
void BitmapImplementation<T, N>::SetChannelValue(size_t channel, T value) {
    const size_t valueCount = PixelCount() * N;
    // Walks one channel with a stride of N. For example, with N = 4 and channel 3 it writes
    // indices 3, 7, 11 and so on.
    for (size_t i = channel; i < valueCount; i += N) {
        values[i] = value;
    }
}

template <typename T, int N>
void BitmapImplementation<T, N>::SetAlphaToOpaque() {
    if constexpr (N == 2 || N == 4) {
        SetChannelValue(N - 1, OpaqueValue<T>());
    }
}

template <typename T, int N>
void BitmapImplementation<T, N>::FlipX() {
    const size_t width = size[0];
    const size_t height = size[1];
    Pixel* pixels = DataPixels();
    for (size_t y = 0; y < height; ++y) {
        Pixel* row = pixels + y * width;
        // Swaps while x lies left of its mirror, width - 1 - x. For width 5 it swaps 0 with 4 and
        // 1 with 3, then stops at the middle column; widths 0 and 1 swap nothing.
        for (size_t x = 0; x + 1 < width - x; ++x) {
            std::swap(row[x], row[width - 1 - x]);
        }
    }
}

template <typename T, int N>
void BitmapImplementation<T, N>::FlipY() {
    const size_t rowValues = size[0] * N;
    const size_t height = size[1];
    for (size_t y = 0; y + 1 < height - y; ++y) {
        // Swaps whole rows of width * N values, top with bottom, stopping at the middle row.
        std::swap_ranges(values.begin() + y * rowValues, values.begin() + (y + 1) * rowValues,
                         values.begin() + (height - 1 - y) * rowValues);
    }
}

template <typename T, int N>
void BitmapImplementation<T, N>::Rotate90Clockwise() {
    const size_t oldWidth = size[0];
    const size_t oldHeight = size[1];
    std::vector<T> rotated(values.size(), T(0));
    for (size_t y = 0; y < oldHeight; ++y) {
        for (size_t x = 0; x < oldWidth; ++x) {
            // Old pixel (x, y) moves to (oldHeight - 1 - y, x) in an image oldHeight wide. For a 3
            // x 2 image, (0, 0) goes to index 1 and (2, 1) goes to (0, 2), which is index 4.
            const size_t target = ((oldHeight - 1 - y) + x * oldHeight) * N;
            std::copy_n(values.begin() + (x + y * oldWidth) * N, N, rotated.begin() + target);
        }
    }
    values.swap(rotated);
    // The width and height are exchanged only after every pixel has been placed, because the index
    // arithmetic above uses the old ones.
    size = SizeVector(oldHeight, oldWidth);
}

template <typename T, int N>
void BitmapImplementation<T, N>::Rotate90CounterClockwise() {
    const size_t oldWidth = size[0];
    const size_t oldHeight = size[1];
    std::vector<T> rotated(values.size(), T(0));
    for (size_t y = 0; y < oldHeight; ++y) {
        for (size_t x = 0; x < oldWidth; ++x) {
            // Old pixel (x, y) moves to (y, oldWidth - 1 - x). For a 3 x 2 image, (0, 0) goes to
            // (0, 2), which is index 4, and (2, 0) goes to index 0.
            const size_t target = (y + (oldWidth - 1 - x) * oldHeight) * N;
            std::copy_n(values.begin() + (x + y * oldWidth) * N, N, rotated.begin() + target);
        }
    }
    values.swap(rotated);
    size = SizeVector(oldHeight, oldWidth);
}

template <typename T, int N>
template <int M>
std::unique_ptr<BitmapImplementation<T, M>> BitmapImplementation<T, N>::ExpandChannels() const {
    static_assert(M == 4, "channels expand to 4 only");
    // The copy starts with opaque alpha, so 1- and 3-channel sources keep it, while 2- and
    // 4-channel sources overwrite it with their own alpha.
    auto expanded = std::make_unique<BitmapImplementation<T, 4>>(size[0], size[1], true);
    const size_t pixelCount = PixelCount();
    const T* source = values.data();
    T* target = expanded->DataValues();
    for (size_t i = 0; i < pixelCount; ++i, source += N, target += 4) {
        if constexpr (N <= 2) {
            // Grey is the same value in red, green and blue; a second channel is alpha.
            std::fill_n(target, 3, source[0]);
            if constexpr (N == 2) target[3] = source[1];
        } else {
            // For three channels only red, green and blue are copied, which leaves the opaque
            // alpha in place.
            std::copy_n(source, N, target);
        }
    }
    return expanded;
}

// Each listed type gets its class and its 4-channel expansion instantiated here. The 1-channel
// unsigned int expansion works only because the 4-channel unsigned int class is also in the list.
#define LUMETRA_BITMAP_INSTANTIATE(T, N)                 \
    template class BitmapImplementation<T, N>;           \
    template std::unique_ptr<BitmapImplementation<T, 4>> \
    BitmapImplementation<T, N>::ExpandChannels<4>() const;
LUMETRA_BITMAP_TYPES(LUMETRA_BITMAP_INSTANTIATE)
#undef LUMETRA_BITMAP_INSTANTIATE

}  // namespace Core
