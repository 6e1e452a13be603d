// Axis-aligned box value used everywhere a region is bounded: mesh and scene-node bounds in
// millimetres (float, 3D), printer build volumes, normalised texture regions (float, 2D) and
// pixel rectangles (size_t, 2D, max exclusive).
//
// A default box is empty: min holds the largest value of T and max the lowest, so the first
// Extend sets both ends. Nothing checks that min lies below max.
#pragma once

#include <Eigen/Core>
#include <limits>
#include <type_traits>

namespace Base {

template <typename T, int N>
struct BoundingBox {
    using Vector = Eigen::Matrix<T, N, 1>;

    Vector min = Vector::Constant(std::numeric_limits<T>::max());
    Vector max = Vector::Constant(std::numeric_limits<T>::lowest());

    static BoundingBox Empty() { return BoundingBox{}; }

    void Reset() { *this = BoundingBox{}; }

    void Extend(const Vector& point) {
        min = min.cwiseMin(point);
        max = max.cwiseMax(point);
    }

    void Extend(const BoundingBox& other) {
        min = min.cwiseMin(other.min);
        max = max.cwiseMax(other.max);
    }

    // True while no point has been added on some axis (min above max there).
    bool IsEmpty() const { return (min.array() > max.array()).any(); }

    // (max - min) * 0.5 + min; with the halving done in integers for integral T.
    Vector Center() const {
        if constexpr (std::is_floating_point_v<T>) {
            return (max - min) * T(0.5) + min;
        } else {
            return (max - min) / T(2) + min;
        }
    }

    Vector Extent() const { return max - min; }

    bool operator==(const BoundingBox& other) const { return min == other.min && max == other.max; }
    bool operator!=(const BoundingBox& other) const { return !(*this == other); }
};

}  // namespace Base
