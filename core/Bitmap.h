// The system's one image type: a grid of width x height pixels of N interleaved values of type T,
// stored row-major, row 0 first, rows without gaps. Slices, rank tiles, textures, picking
// read-back and preview results are all BitmapImplementation<T, N>; the abstract Bitmap lets
// the file reader hand out any of them, and callers pick the concrete type by ChannelCount and
// ValueTypeId before they Cast.
//
// Instantiated for unsigned char with 1 to 4 channels, float with 1 to 4 channels and unsigned
// int with 1 channel (and 4, as the channel expansion of the latter). Alpha is the last channel
// of 2- and 4-channel images. Pixel and channel accessors do not check their arguments.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeindex>
#include <vector>

#include "base/BoundingBox.h"
#include "base/Polygon.h"

namespace Core {

class Bitmap {
public:
    using SizeVector = Eigen::Matrix<size_t, 2, 1>;

    Bitmap(const Bitmap&) = default;
    Bitmap& operator=(const Bitmap&) = default;
    virtual ~Bitmap();

    virtual size_t ChannelCount() const = 0;
    virtual size_t ValueCount() const = 0;
    virtual size_t ByteCount() const = 0;
    virtual std::type_index ValueTypeId() const = 0;
    virtual void* DataVoid() = 0;
    const void* DataVoid() const { return const_cast<Bitmap*>(this)->DataVoid(); }

    size_t Width() const { return size[0]; }
    size_t Height() const { return size[1]; }
    SizeVector Size() const { return size; }
    size_t PixelCount() const { return size[0] * size[1]; }

protected:
    explicit Bitmap(SizeVector size) : size(size) {}

    SizeVector size;
};

// Alpha value of a fully opaque pixel.
template <typename T>
constexpr T OpaqueValue() {
    if constexpr (std::is_same_v<T, unsigned char>) {
        return 255;
    } else {
        return T(1);
    }
}

template <typename T, int N>
class BitmapImplementation : public Bitmap {
public:
    using Pixel = Eigen::Array<T, N, 1>;
    using ChannelMap = Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>,
                                  Eigen::Unaligned, Eigen::Stride<Eigen::Dynamic, N>>;
    static constexpr size_t Channels = N;

    // All values 0; with opaque set, 2- and 4-channel images get an opaque alpha.
    BitmapImplementation(size_t width = 0, size_t height = 0, bool opaque = true);
    // Takes over values, which must hold width * height * N values.
    BitmapImplementation(size_t width, size_t height, std::vector<T>&& values);
    BitmapImplementation(size_t width, size_t height, const Pixel& pixel);
    // Copies width * height * N values.
    BitmapImplementation(size_t width, size_t height, const T* values);

    // A moved-from bitmap keeps its size but holds no values; only assign to or destroy it.
    BitmapImplementation(const BitmapImplementation&) = default;
    BitmapImplementation(BitmapImplementation&&) noexcept = default;
    BitmapImplementation& operator=(const BitmapImplementation&) = default;
    BitmapImplementation& operator=(BitmapImplementation&&) noexcept = default;
    ~BitmapImplementation() override = default;

    size_t ChannelCount() const override { return N; }
    size_t ValueCount() const override { return PixelCount() * N; }
    size_t ByteCount() const override { return ValueCount() * sizeof(T); }
    std::type_index ValueTypeId() const override { return typeid(T); }
    using Bitmap::DataVoid;
    void* DataVoid() override { return values.data(); }

    // Values compare as numbers: a NaN never equals, 0.0 equals -0.0.
    bool operator==(const BitmapImplementation& other) const;
    bool operator!=(const BitmapImplementation& other) const { return !(*this == other); }

    Pixel& operator()(size_t x, size_t y) { return DataPixels()[x + y * size[0]]; }
    const Pixel& operator()(size_t x, size_t y) const { return DataPixels()[x + y * size[0]]; }
    Pixel& operator()(size_t index) { return DataPixels()[index]; }
    const Pixel& operator()(size_t index) const { return DataPixels()[index]; }

    Pixel* DataPixels() { return reinterpret_cast<Pixel*>(values.data()); }
    const Pixel* DataPixels() const { return reinterpret_cast<const Pixel*>(values.data()); }
    T* DataValues() { return values.data(); }
    const T* DataValues() const { return values.data(); }

    // One channel as a height x width matrix: element (r, c) is the channel of pixel (c, r).
    ChannelMap DataChannel(size_t channel) {
        return ChannelMap(values.data() + channel, Eigen::Index(size[1]), Eigen::Index(size[0]),
                          Eigen::Stride<Eigen::Dynamic, N>(Eigen::Index(size[0] * N), N));
    }

    void Fill(const Pixel& pixel);
    void SetChannelValue(size_t channel, T value);
    void SetAlphaToOpaque();
    void FlipX();
    void FlipY();
    void Rotate90Clockwise();
    void Rotate90CounterClockwise();

    // New 4-channel copy: 1 channel (grey) -> (v, v, v, opaque), 2 (grey, alpha) ->
    // (v0, v0, v0, v1), 3 -> (v0, v1, v2, opaque), 4 -> copy.
    template <int M>
    std::unique_ptr<BitmapImplementation<T, M>> ExpandChannels() const;

    static BitmapImplementation& Cast(Bitmap& bitmap) {
        return static_cast<BitmapImplementation&>(bitmap);
    }
    static const BitmapImplementation& Cast(const Bitmap& bitmap) {
        return static_cast<const BitmapImplementation&>(bitmap);
    }

    // Sampling at normalised coordinates: u from the left edge of column 0 to the right edge of
    // the last column, v likewise over the rows. The point samplers repeat the image in both
    // directions. Every form returns a zero pixel for an image without pixels.
    Pixel SampleNearestNeighbour(float u, float v) const;
    // Bilinear blend around pixel centres; Clamp = 1 limits float results to [0, 1].
    template <int Clamp>
    Pixel SampleBilinear(float u, float v) const;
    // Mean over a box; a box that holds no whole pixel gives one bilinear sample at its centre.
    // Boxes reaching outside the image are clipped to it.
    Pixel SampleArea(const Base::BoundingBox<float, 2>& box) const;
    Pixel SampleArea(const Base::BoundingBox<size_t, 2>& pixelBox) const;
    // Mean over the part of the box inside a convex polygon (interior left of its edges),
    // estimated from sampleCount positions of a sample sequence seeded by the box.
    Pixel SampleArea(const Base::Polygon<float, 2>& polygon, const Base::BoundingBox<float, 2>& box,
                     uint32_t sampleCount) const;

private:
    Base::BoundingBox<size_t, 2> discretizeBBox(const Base::BoundingBox<float, 2>& box) const;
    size_t idxOfPosition(size_t x, size_t y) const { return x + y * size[0]; }

    std::vector<T> values;
};

#define LUMETRA_BITMAP_TYPES(X) \
    X(unsigned char, 1)         \
    X(unsigned char, 2)         \
    X(unsigned char, 3)         \
    X(unsigned char, 4)         \
    X(unsigned int, 1)          \
    X(unsigned int, 4)          \
    X(float, 1)                 \
    X(float, 2)                 \
    X(float, 3)                 \
    X(float, 4)

#define LUMETRA_BITMAP_EXTERN(T, N) extern template class BitmapImplementation<T, N>;
LUMETRA_BITMAP_TYPES(LUMETRA_BITMAP_EXTERN)
#undef LUMETRA_BITMAP_EXTERN

}  // namespace Core
