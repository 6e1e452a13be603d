/*
 * Finds where a ray first meets an axis-aligned box or a torus, each centred at its local origin,
 * and tests a shape placed by an affine transform by mapping the ray into the shape's frame. Both
 * shape tests first turn away a zero or non-finite direction and a size that is not positive and
 * finite. They then return the smallest positive ray parameter, or -1. The box tries the six face
 * planes and keeps a crossing only if its point lies in the box; the torus solves a monic quartic
 * in double precision and keeps its smallest positive real root.
 */
#include "geometry/Raycast.h"

#include <Eigen/LU>
#include <cfloat>
#include <cmath>
#include <unsupported/Eigen/Polynomials>

namespace Raycast {

namespace {

constexpr float MISS = -1.0f;
constexpr float EDGE_TOLERANCE = 1e-4f;

// A ray whose direction is zero or not finite has no first hit; letting it through would put
// NaN into the candidate parameters or the quartic's coefficients.
bool usableRay(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction) {
    return origin.allFinite() && direction.allFinite() && direction.squaredNorm() > 0.0f;
}

bool positiveFinite(float value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

Box::Box(float x, float y, float z) : halfExtent(x * 0.5f, y * 0.5f, z * 0.5f) {}

float Box::Intersect(const Eigen::Vector3f& o, const Eigen::Vector3f& d) const {
    const Eigen::Vector3f& h = halfExtent;
    if (!usableRay(o, d) || !positiveFinite(h.x()) || !positiveFinite(h.y()) ||
        !positiveFinite(h.z())) {
        return MISS;
    }
    // Two plane crossings per axis. For o=(0,0,-5), d=(0,0,1), h=(1,1,1) the z pair is 4 and 6 and
    // the x and y pairs are infinite; t=4 gives p=(0,0,-1), which is inside, and 6 is then not
    // below the best, so 4 is returned.
    const float candidates[6] = {(-h.x() - o.x()) / d.x(), (h.x() - o.x()) / d.x(),
                                 (-h.y() - o.y()) / d.y(), (h.y() - o.y()) / d.y(),
                                 (-h.z() - o.z()) / d.z(), (h.z() - o.z()) / d.z()};
    float best = FLT_MAX;
    for (float t : candidates) {
        // Candidates of a zero direction component are infinite or NaN and fail here or below.
        if (!(t < best && t > 0.0f)) continue;
        const Eigen::Vector3f p = o + t * d;
        bool inside = true;
        for (int axis = 0; axis < 3; ++axis) {
            // The tolerance keeps a crossing whose point rounding puts just outside the face it
            // lies on.
            inside = inside && p[axis] >= -h[axis] - EDGE_TOLERANCE &&
                     p[axis] <= h[axis] + EDGE_TOLERANCE;
        }
        if (inside) best = t;
    }
    return best == FLT_MAX ? MISS : best;
}

Torus::Torus(float majorRadius, float minorRadius)
    : majorRadius(majorRadius), minorRadius(minorRadius) {}

float Torus::Intersect(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction) const {
    if (!usableRay(origin, direction) || !positiveFinite(majorRadius) ||
        !positiveFinite(minorRadius)) {
        return MISS;
    }
    const Eigen::Vector3d o = origin.cast<double>();
    const Eigen::Vector3d d = direction.cast<double>();
    const double R2 = static_cast<double>(majorRadius * majorRadius);
    const double r2 = static_cast<double>(minorRadius * minorRadius);
    const double U = static_cast<double>(4.0f * majorRadius * majorRadius);

    // With p = o + t d, the torus (|p|^2 - R^2 - r^2)^2 = 4R^2(r^2 - y^2) expands in t using G =
    // |d|^2, B = o.d and K = |o|^2 - R^2 - r^2; the leading coefficient G^2 is divided out below.
    const double G = d.dot(d);
    const double B = o.dot(d);
    const double K = o.dot(o) - R2 - r2;
    const double G2 = G * G;

    // Coefficients from the constant term up, divided by the leading one.
    Eigen::Matrix<double, 5, 1> coefficients;
    coefficients[4] = 1.0;
    coefficients[3] = 4.0 * G * B / G2;
    coefficients[2] = (2.0 * G * K + 4.0 * B * B + U * d.y() * d.y()) / G2;
    coefficients[1] = (4.0 * B * K + 2.0 * U * o.y() * d.y()) / G2;
    coefficients[0] = (K * K - U * (r2 - o.y() * o.y())) / G2;
    // Squares of very large or very small floats overflow or vanish in the division.
    if (!coefficients.allFinite()) return MISS;

    Eigen::PolynomialSolver<double, 4> solver(coefficients);
    double best = DBL_MAX;
    for (Eigen::Index i = 0; i < solver.roots().size(); ++i) {
        const std::complex<double>& root = solver.roots()[i];
        // Roots with an imaginary part under 1e-12 count as real; only those ahead of the origin
        // compete for the smallest.
        if (std::abs(root.imag()) < 1e-12 && root.real() > 0.0 && root.real() < best) {
            best = root.real();
        }
    }
    return best == DBL_MAX ? MISS : static_cast<float>(best);
}

float IntersectTransformed(const Intersectable& shape, const Eigen::Affine3f& transform,
                           const Eigen::Vector3f& origin, const Eigen::Vector3f& direction) {
    const Eigen::Matrix3f linear = transform.linear();
    const float determinant = linear.determinant();
    if (!std::isfinite(determinant) || determinant == 0.0f) return MISS;
    // A world point x = L p + T gives p = L^-1 x - L^-1 T; the direction takes only L^-1, so t
    // means the same point in both frames.
    const Eigen::Matrix3f inverseLinear = linear.inverse();
    const Eigen::Vector3f inverseTranslation = -(inverseLinear * transform.translation());
    const Eigen::Vector3f localOrigin = inverseLinear * origin + inverseTranslation;
    const Eigen::Vector3f localDirection = inverseLinear * direction;
    return shape.Intersect(localOrigin, localDirection);
}

float GizmoSizePerDepth() { return 0.02f; }

}  // namespace Raycast
