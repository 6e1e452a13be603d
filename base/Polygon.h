// A simple polygon given by its vertices in order, used to restrict area sampling of images to
// the part of a box that a (convex) footprint covers. Interior lies to the left of each edge
// from vertex k to vertex k + 1. An invalid polygon contains no point; a valid polygon without
// vertices restricts nothing.
#pragma once

#include <Eigen/Core>
#include <vector>

namespace Base {

template <typename T, int N>
struct Polygon {
    using Vector = Eigen::Matrix<T, N, 1>;

    std::vector<Vector> vertices;
    bool valid = true;
};

}  // namespace Base
