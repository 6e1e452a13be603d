/*
 * Builds the parametric primitives and gives each its millimetre size, its mesh and, for planes
 * and cubes, a signed-distance sampler. Each primitive stores its numbers in its own unit and
 * multiplies them by unitFactor whenever it reports a length, so Size, Positions and the samplers
 * all read the same scaled values. Rectangle and plane share one quad whose winding is carried by
 * the flipped flag; MirrorAlong toggles that flag and Triangles reads it. A sampler is built from
 * a world transform once and afterwards only reads its stored point, normal or inverse matrix.
 */
#include "geometry/ParametricGeometry.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Geometry {

namespace {

// Marked noreturn so the value-returning defaults below can end in this call without a return
// statement.
[[noreturn]] void notImplemented() { throw std::logic_error("Not implemented!"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ParametricGeometry

std::unique_ptr<ParametricGeometry> ParametricGeometry::Create(ParametricType type) {
    switch (type) {
        case ParametricType::Rectangle:
            return std::make_unique<ParametricRectangle>(1.0f, 1.0f);
        case ParametricType::Plane:
            return std::make_unique<ParametricPlane>(1.0f, 1.0f);
        case ParametricType::Cube:
            return std::make_unique<ParametricCube>(Eigen::Vector3f(1.0f, 1.0f, 1.0f));
        case ParametricType::Disk:
            return std::make_unique<ParametricDisk>(0.5f);
        case ParametricType::Sphere:
            return std::make_unique<ParametricSphere>(0.5f);
        case ParametricType::Cylinder:
            return std::make_unique<ParametricCylinder>(0.5f, 1.0f);
    }
    // Reached only for a number outside the listed enumerators, for example an int such as 6 cast
    // to ParametricType.
    throw std::invalid_argument("Unknown parametric type!");
}

void ParametricGeometry::MirrorAlong(Base::Axis) { notImplemented(); }

void ParametricGeometry::ConvertLengthUnit(Base::LengthUnitType, Base::LengthUnitType) {}

std::vector<Eigen::Vector3f> ParametricGeometry::Positions() const { notImplemented(); }

std::vector<Eigen::Vector3f> ParametricGeometry::Normals() const { notImplemented(); }

std::vector<uint32_t> ParametricGeometry::Triangles() const { notImplemented(); }

std::unique_ptr<ParametricGeometrySampler> ParametricGeometry::CreateSampler(
    const Eigen::Affine3f&) const {
    notImplemented();
}

// Every reported length of every primitive goes through this factor, and it is read again at each
// call, so a changed unit shows at once.
float ParametricGeometry::unitFactor() const {
    return Base::LengthUnitConverter::GetConversionFactor(unit, Base::LengthUnitType::MM);
}

// ---------------------------------------------------------------------------------------------
// Rectangle and plane

ParametricRectangleBase::ParametricRectangleBase(float width, float height)
    : halfWidth(width * 0.5f), halfHeight(height * 0.5f) {}

void ParametricRectangleBase::MirrorAlong(Base::Axis axis) {
    // Each mirror reverses the quad's handedness, so the winding toggles whatever the axis; two
    // mirrors restore it.
    flipped = !flipped;
    switch (static_cast<int>(axis)) {
        case 0:
            // Negating a half extent swaps the corners Positions builds: half width 1 becomes -1,
            // and corner 0 moves from x = -1 to x = 1. Size then reports a negative width.
            halfWidth = -halfWidth;
            break;
        case 1:
            halfHeight = -halfHeight;
            break;
        case 2:
            // Along z the flat corners stay put; only the normal turns, and the toggled winding
            // makes the triangles face it.
            normal = -normal;
            break;
        default:
            break;
    }
}

Eigen::Vector3f ParametricRectangleBase::Size() const {
    const float f = unitFactor();
    return {2.0f * halfWidth * f, 2.0f * halfHeight * f, 0.0f};
}

std::vector<Eigen::Vector3f> ParametricRectangleBase::Positions() const {
    const float f = unitFactor();
    const float x = halfWidth * f;
    const float y = halfHeight * f;
    // Counter-clockwise seen from +z while both half extents are positive: (-x,-y), (x,-y), (x,y),
    // (-x,y).
    return {{-x, -y, 0.0f}, {x, -y, 0.0f}, {x, y, 0.0f}, {-x, y, 0.0f}};
}

std::vector<Eigen::Vector3f> ParametricRectangleBase::Normals() const {
    return std::vector<Eigen::Vector3f>(4, normal);
}

std::vector<uint32_t> ParametricRectangleBase::Triangles() const {
    // Reverses both triangles of the order 0,1,2 and 0,2,3, so the front face follows a mirrored
    // quad.
    if (flipped) {
        return {0, 2, 1, 0, 3, 2};
    }
    return {0, 1, 2, 0, 2, 3};
}

std::unique_ptr<ParametricGeometrySampler> ParametricPlane::CreateSampler(
    const Eigen::Affine3f& transform) const {
    const Eigen::Vector3f point = transform * Origin();
    // The inverse transpose keeps the normal perpendicular to the plane under non-uniform scale;
    // this needs the transform's linear part to be invertible.
    const Eigen::Matrix3f normalMatrix = transform.linear().inverse().transpose();
    Eigen::Vector3f worldNormal = normalMatrix * Normal();
    const float squaredNorm = worldNormal.squaredNorm();
    // Normalising makes samples distances in world units; a zero normal is left as it is, and then
    // every sample is 0.
    if (squaredNorm > 0.0f) {
        worldNormal /= std::sqrt(squaredNorm);
    }
    return std::make_unique<SamplerImplementation>(point, worldNormal);
}

ParametricPlane::SamplerImplementation::SamplerImplementation(const Eigen::Vector3f& point,
                                                              const Eigen::Vector3f& normal)
    : point(point), normal(normal) {}

float ParametricPlane::SamplerImplementation::Sample(const Eigen::Vector3f& p) const {
    return (p - point).dot(normal);
}

// ---------------------------------------------------------------------------------------------
// Cube

ParametricCube::ParametricCube(const Eigen::Vector3f& size) : size(size) {}

Eigen::Vector3f ParametricCube::Size() const { return size * unitFactor(); }

std::vector<Eigen::Vector3f> ParametricCube::Positions() const {
    const Eigen::Vector3f b = 0.5f * unitFactor() * size;
    const Eigen::Vector3f a = -b;
    // b is the maximum corner and a the minimum. There are four positions per face, with faces in
    // the order z min, z max, y min, y max, x min, x max, so each face keeps its own normal.
    return {
        {a.x(), a.y(), a.z()}, {b.x(), a.y(), a.z()}, {a.x(), b.y(), a.z()}, {b.x(), b.y(), a.z()},
        {a.x(), a.y(), b.z()}, {b.x(), a.y(), b.z()}, {a.x(), b.y(), b.z()}, {b.x(), b.y(), b.z()},
        {a.x(), a.y(), a.z()}, {b.x(), a.y(), a.z()}, {a.x(), a.y(), b.z()}, {b.x(), a.y(), b.z()},
        {a.x(), b.y(), a.z()}, {b.x(), b.y(), a.z()}, {a.x(), b.y(), b.z()}, {b.x(), b.y(), b.z()},
        {a.x(), a.y(), a.z()}, {a.x(), b.y(), a.z()}, {a.x(), a.y(), b.z()}, {a.x(), b.y(), b.z()},
        {b.x(), a.y(), a.z()}, {b.x(), b.y(), a.z()}, {b.x(), a.y(), b.z()}, {b.x(), b.y(), b.z()},
    };
}

std::vector<Eigen::Vector3f> ParametricCube::Normals() const {
    // Negating keeps the zero components of the negative normals as -0.
    const Eigen::Vector3f x = Eigen::Vector3f::UnitX();
    const Eigen::Vector3f y = Eigen::Vector3f::UnitY();
    const Eigen::Vector3f z = Eigen::Vector3f::UnitZ();
    const Eigen::Vector3f faceNormals[6] = {-z, z, -y, y, -x, x};
    std::vector<Eigen::Vector3f> normals;
    normals.reserve(24);
    // The order of the face normals matches the face groups of Positions, so each normal is
    // repeated for that face's four vertices.
    for (const auto& n : faceNormals) {
        normals.insert(normals.end(), 4, n);
    }
    return normals;
}

std::vector<uint32_t> ParametricCube::Triangles() const {
    // Two triangles per face, indexing the face groups of Positions: 0-3, 4-7 and so on up to
    // 20-23.
    return {0,  1,  2,  1,  3,  2,  4,  6,  5,  5,  6,  7,  8,  10, 9,  9,  10, 11,
            12, 13, 14, 14, 13, 15, 16, 17, 18, 18, 17, 19, 20, 22, 21, 22, 23, 21};
}

std::unique_ptr<ParametricGeometrySampler> ParametricCube::CreateSampler(
    const Eigen::Affine3f& transform) const {
    // Eigen::Affine takes the last row as 0 0 0 1 and inverts only the 3x4 part.
    const Eigen::Affine3f inverse = transform.inverse(Eigen::Affine);
    // The half extent is fixed in millimetres when the sampler is created; a later unit change
    // does not reach an existing sampler.
    return std::make_unique<SamplerImplementation>(inverse.matrix(), 0.5f * unitFactor() * size);
}

ParametricCube::SamplerImplementation::SamplerImplementation(const Eigen::Matrix4f& inverse,
                                                             const Eigen::Vector3f& halfExtent)
    : inverse(inverse), halfExtent(halfExtent) {}

float ParametricCube::SamplerImplementation::Sample(const Eigen::Vector3f& p) const {
    // The point is brought into the cube's frame, so a scaled transform scales the distances too.
    const Eigen::Vector3f q = (inverse * p.homogeneous()).head<3>();
    const Eigen::Vector3f d = q.cwiseAbs() - halfExtent;
    const float m = d.maxCoeff();
    // Example with half extent 0.5: q = (0.2, 0, 0) gives d = (-0.3, -0.5, -0.5), and the sampler
    // returns -0.3, the distance to the nearest face.
    if (m <= 0.0f) {
        return m;
    }
    // Outside, only the positive components count: q = (1, 1, 0) gives d = (0.5, 0.5, -0.5), and
    // the sampler returns the norm of (0.5, 0.5, 0), about 0.707.
    return d.cwiseMax(0.0f).norm();
}

// ---------------------------------------------------------------------------------------------
// Disk, sphere, cylinder: size only

ParametricDisk::ParametricDisk(float radius) : radius(radius) {}

Eigen::Vector3f ParametricDisk::Size() const {
    const float f = unitFactor();
    // The disk is flat, so its z size is 0.
    return {2.0f * radius * f, 2.0f * radius * f, 0.0f};
}

ParametricSphere::ParametricSphere(float radius) : radius(radius) {}

Eigen::Vector3f ParametricSphere::Size() const {
    const float d = 2.0f * radius * unitFactor();
    return {d, d, d};
}

ParametricCylinder::ParametricCylinder(float radius, float height)
    : radius(radius), height(height) {}

Eigen::Vector3f ParametricCylinder::Size() const {
    const float f = unitFactor();
    // The height runs along z, and the diameter along x and y.
    return {2.0f * radius * f, 2.0f * radius * f, height * f};
}

}  // namespace Geometry
