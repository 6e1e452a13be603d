// Sampling members of Core::BitmapImplementation. The arithmetic per value type is fixed (float
// positions for nearest neighbour and box discretisation, double blends, integer truncation of
// the row blends for integer images): texture colours and material ratios derived from them
// depend on it.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "base/ARTSampler.h"
#include "core/Bitmap.h"

namespace Core {

namespace {

// Float to index with truncation toward zero; NaN and negative values give 0, values at or
// beyond limit give limit.
size_t TruncateToIndex(float value, size_t limit) {
    // The negated test also sends NaN here, since NaN fails every comparison.
    if (!(value > 0.0f)) return 0;
    // Large values are cut off before the cast, because converting a float beyond the range of
    // size_t is undefined.
    if (!(value < static_cast<float>(limit))) return limit;
    return static_cast<size_t>(value);
}

// Per-channel sums: 64-bit unsigned for integer images (exact for any box that fits in memory),
// double for float images.
template <typename T>
using SumType = std::conditional_t<std::is_floating_point_v<T>, double, uint64_t>;

// Divides in the sum type. Integer images get a mean truncated toward zero (sums 10 over count 4
// give 2); float images divide in double and then narrow.
template <typename T, int N>
Eigen::Array<T, N, 1> MeanOf(const Eigen::Array<SumType<T>, N, 1>& sums, uint64_t count) {
    if constexpr (std::is_floating_point_v<T>) {
        return (sums / static_cast<double>(count)).template cast<T>();
    } else {
        return (sums / count).template cast<T>();
    }
}

// The float's bit pattern read as a signed 32-bit integer and sign-extended to 64 bits. memcpy
// keeps the reinterpretation within aliasing rules.
int64_t SignExtendedBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

}  // namespace

// u and v wrap into [0, 1) by subtracting their floor, so the texture repeats. Example with width
// 4: u = -0.25 wraps to 0.75, giving 3.0 and column 3. The min with width - 1 covers wrapped
// values that round up to 1.0f, such as a tiny negative u. NaN ends in column 0.
template <typename T, int N>
typename BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleNearestNeighbour(
    float u, float v) const {
    const size_t width = size[0];
    const size_t height = size[1];
    if (width == 0 || height == 0) return Pixel::Zero();
    const float wrappedU = u - std::floor(u);
    const float wrappedV = v - std::floor(v);
    const size_t x =
        std::min(TruncateToIndex(wrappedU * static_cast<float>(width), width), width - 1);
    const size_t y =
        std::min(TruncateToIndex(wrappedV * static_cast<float>(height), height), height - 1);
    return (*this)(x, y);
}

// Pixel centres sit at half-pixel positions. Adding 0.5/w makes column x1 and its left neighbour
// x0 the pair that brackets u, with weight tx on x1. Example with width 4 and u = 0.5: a = 0.625,
// fx = 2.5, x1 = 2, x0 = 1, tx = 0.5. That is halfway between the centres of pixels 1 and 2, at
// 0.375 and 0.625.
template <typename T, int N>
template <int Clamp>
typename BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleBilinear(
    float u, float v) const {
    const size_t width = size[0];
    const size_t height = size[1];
    if (width == 0 || height == 0) return Pixel::Zero();

    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    // Non-finite coordinates count as 0, so the floor, trunc and casts below never see NaN or
    // infinity.
    const double a = 0.5 / w + static_cast<double>(std::isfinite(u) ? u : 0.0f);
    const double b = 0.5 / h + static_cast<double>(std::isfinite(v) ? v : 0.0f);
    const double fx = (a - std::floor(a)) * w;
    const double fy = (b - std::floor(b)) * h;
    const double ix = std::trunc(fx);
    const double iy = std::trunc(fy);
    // The modulo covers fx equal to width when a - floor(a) rounds to 1. x0 wraps as well, so
    // column 0 blends with the last column.
    const size_t x1 = static_cast<size_t>(ix) % width;
    const size_t x0 = (x1 + width - 1) % width;
    const size_t y1 = static_cast<size_t>(iy) % height;
    const size_t y0 = (y1 + height - 1) % height;
    const double tx = fx - ix;
    const double ty = fy - iy;

    const Pixel& p00 = (*this)(x0, y0);
    const Pixel& p10 = (*this)(x1, y0);
    const Pixel& p01 = (*this)(x0, y1);
    const Pixel& p11 = (*this)(x1, y1);
    Pixel result;
    for (int c = 0; c < N; ++c) {
        double top = static_cast<double>(p00[c]) * (1.0 - tx) + static_cast<double>(p10[c]) * tx;
        double bottom = static_cast<double>(p01[c]) * (1.0 - tx) + static_cast<double>(p11[c]) * tx;
        if constexpr (std::is_floating_point_v<T>) {
            float value = static_cast<float>(top * (1.0 - ty) + bottom * ty);
            // Clamp 1 limits float results to [0, 1]. Integer results need no clamp, because a
            // blend of stored values stays within their range.
            if constexpr (Clamp == 1) {
                value = std::max(std::min(value, 1.0f), 0.0f);
            }
            result[c] = value;
        } else {
            // Integer images truncate each row blend, then the cast to uint64_t truncates the
            // final blend too. Example: top 10.6 and bottom 20.0 with ty 0.5 become 10 and 20,
            // giving 15.
            top = std::trunc(top);
            bottom = std::trunc(bottom);
            result[c] = static_cast<T>(static_cast<uint64_t>(top * (1.0 - ty) + bottom * ty));
        }
    }
    return result;
}

// Clipped to the image, so a box reaching outside reads only pixels that exist.
template <typename T, int N>
Base::BoundingBox<size_t, 2> BitmapImplementation<T, N>::discretizeBBox(
    const Base::BoundingBox<float, 2>& box) const {
    // Box coordinates are fractions of the image, each scaled and truncated on its own. Example
    // with width 100: x from 0.255 to 0.5 gives columns 25 to 50, and SampleArea reads the max as
    // exclusive.
    const float w = static_cast<float>(size[0]);
    const float h = static_cast<float>(size[1]);
    Base::BoundingBox<size_t, 2> pixels;
    pixels.min = {TruncateToIndex(w * box.min.x(), size[0]),
                  TruncateToIndex(h * box.min.y(), size[1])};
    pixels.max = {TruncateToIndex(w * box.max.x(), size[0]),
                  TruncateToIndex(h * box.max.y(), size[1])};
    return pixels;
}

// Averages the pixels in [min, max) on both axes, after clipping to the image. A box with no pixel
// left falls back to a clamped bilinear sample at its centre.
template <typename T, int N>
typename BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleArea(
    const Base::BoundingBox<size_t, 2>& pixelBox) const {
    const size_t width = size[0];
    const size_t height = size[1];
    if (width == 0 || height == 0) return Pixel::Zero();

    const size_t x0 = std::min(pixelBox.min.x(), width);
    const size_t y0 = std::min(pixelBox.min.y(), height);
    const size_t x1 = std::min(pixelBox.max.x(), width);
    const size_t y1 = std::min(pixelBox.max.y(), height);
    if (x0 >= x1 || y0 >= y1) {
        // Integer halving toward zero, also for boxes with max below min.
        const int64_t cx = int64_t(x0) + (int64_t(x1) - int64_t(x0)) / 2;
        const int64_t cy = int64_t(y0) + (int64_t(y1) - int64_t(y0)) / 2;
        // The centre is passed as a pixel-corner fraction cx / width. The half-pixel shift in
        // SampleBilinear then gives x1 = cx and x0 = cx - 1 with tx = 0.5, so the two pixels are
        // blended equally.
        return SampleBilinear<1>(static_cast<float>(cx) / static_cast<float>(width),
                                 static_cast<float>(cy) / static_cast<float>(height));
    }

    Eigen::Array<SumType<T>, N, 1> sums = Eigen::Array<SumType<T>, N, 1>::Zero();
    // Column by column: the order of the double sums of float images is part of the result.
    for (size_t x = x0; x < x1; ++x) {
        for (size_t y = y0; y < y1; ++y) {
            sums += (*this)(idxOfPosition(x, y)).template cast<SumType<T>>();
        }
    }
    // Both spans are positive here, so the count is never zero.
    return MeanOf<T, N>(sums, uint64_t(x1 - x0) * uint64_t(y1 - y0));
}

template <typename T, int N>
typename BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleArea(
    const Base::BoundingBox<float, 2>& box) const {
    return SampleArea(discretizeBBox(box));
}

// Estimates the mean inside the polygon from sampleCount points that the seeded sampler spreads
// over the box. Box and vertices use the same fractional coordinates that SampleBilinear takes.
// The box-centre sample is used when the discretised box is empty, the polygon is not valid, or no
// point is accepted.
template <typename T, int N>
typename BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleArea(
    const Base::Polygon<float, 2>& polygon, const Base::BoundingBox<float, 2>& box,
    uint32_t sampleCount) const {
    if (size[0] == 0 || size[1] == 0) return Pixel::Zero();

    const Eigen::Vector2f extent = box.max - box.min;
    const Base::BoundingBox<size_t, 2> pixels = discretizeBBox(box);
    const bool pixelBoxEmpty = pixels.min.x() >= pixels.max.x() || pixels.min.y() >= pixels.max.y();
    if (!pixelBoxEmpty && polygon.valid) {
        // The same box always gives the same sample positions.
        const uint64_t seed =
            (uint64_t(SignExtendedBits(box.min.x()) + SignExtendedBits(box.max.x())) << 32) +
            uint64_t(SignExtendedBits(box.min.y()) + SignExtendedBits(box.max.y()));
        Base::ARTSampler sampler(seed);
        const std::vector<Eigen::Vector2f>& vertices = polygon.vertices;
        const size_t vertexCount = vertices.size();

        Eigen::Array<SumType<T>, N, 1> sums = Eigen::Array<SumType<T>, N, 1>::Zero();
        uint64_t accepted = 0;
        for (uint32_t s = 0; s < sampleCount; ++s) {
            const auto [sx, sy] = sampler.next_2D();
            const float px = extent.x() * sx + box.min.x();
            const float py = extent.y() * sy + box.min.y();
            bool inside = true;
            for (size_t k = 0; k < vertexCount && inside; ++k) {
                const Eigen::Vector2f& a = vertices[k];
                const Eigen::Vector2f& b = vertices[(k + 1) % vertexCount];
                // Z component of (b - a) x (p - a). It is non-negative when p lies left of the
                // edge a->b or on it, so the vertices must run counter-clockwise in a y-up frame.
                const float cross =
                    (px - a.x()) * -(b.y() - a.y()) + (py - a.y()) * (b.x() - a.x());
                // Points exactly on an edge, and NaN crosses, count as inside.
                inside = !(cross < 0.0f);
            }
            if (inside) {
                sums += SampleBilinear<1>(px, py).template cast<SumType<T>>();
                ++accepted;
            }
        }
        // With sampleCount 0, or no point inside the polygon, the centre sample below is used.
        if (accepted > 0) {
            return MeanOf<T, N>(sums, accepted);
        }
    }
    return SampleBilinear<1>(box.min.x() + extent.x() * 0.5f, box.min.y() + extent.y() * 0.5f);
}

// Explicitly instantiates every sampling member for each (T, N) pair that LUMETRA_BITMAP_TYPES
// supplies, so the definitions can stay in this file.
#define LUMETRA_BITMAP_INSTANTIATE_SAMPLING(T, N)                                                  \
    template BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleNearestNeighbour( \
        float, float) const;                                                                       \
    template BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleBilinear<0>(      \
        float, float) const;                                                                       \
    template BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleBilinear<1>(      \
        float, float) const;                                                                       \
    template BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleArea(             \
        const Base::BoundingBox<float, 2>&) const;                                                 \
    template BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleArea(             \
        const Base::BoundingBox<size_t, 2>&) const;                                                \
    template BitmapImplementation<T, N>::Pixel BitmapImplementation<T, N>::SampleArea(             \
        const Base::Polygon<float, 2>&, const Base::BoundingBox<float, 2>&, uint32_t) const;       \
    template Base::BoundingBox<size_t, 2> BitmapImplementation<T, N>::discretizeBBox(              \
        const Base::BoundingBox<float, 2>&) const;
LUMETRA_BITMAP_TYPES(LUMETRA_BITMAP_INSTANTIATE_SAMPLING)
#undef LUMETRA_BITMAP_INSTANTIATE_SAMPLING

}  // namespace Core
