// ParametricGeometry: shapes given by a few numbers instead of a triangle list.
//
// Rectangles and planes are drawn by the viewport and serve as gradient stops; planes and cubes
// give signed-distance samplers to the material-gradient sampler; the preview rig creates any
// of them by type. A primitive keeps its source numbers in its own unit and scales every
// length it reports to millimetres, so changing its unit only relabels the numbers.
// Operations a primitive does not support throw std::logic_error("Not implemented!").
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/GeometryBase.h"

namespace Geometry {

enum class ParametricType : int32_t {
    Rectangle = 0,
    Plane = 1,
    Cube = 2,
    Disk = 3,
    Sphere = 4,
    Cylinder = 5,
};

// A signed distance in world space, positive outside (or on the side the normal points to).
// Holds no mutable state, so several threads may sample one object at once.
class ParametricGeometrySampler {
public:
    virtual ~ParametricGeometrySampler() = default;
    virtual float Sample(const Eigen::Vector3f& point) const = 0;
};

class ParametricGeometry : public GeometryBase {
public:
    // Defaults: rectangle and plane 1 x 1, cube (1, 1, 1), disk and sphere radius 0.5,
    // cylinder radius 0.5 and height 1. Throws std::invalid_argument for any other number.
    static std::unique_ptr<ParametricGeometry> Create(ParametricType type);

    void MirrorAlong(Base::Axis axis) override;
    // A primitive keeps its numbers when its unit changes; only their reading changes.
    void ConvertLengthUnit(Base::LengthUnitType from, Base::LengthUnitType to) override;

    virtual ParametricType Type() const = 0;
    virtual Eigen::Vector3f Size() const = 0;
    virtual std::vector<Eigen::Vector3f> Positions() const;
    virtual std::vector<Eigen::Vector3f> Normals() const;
    virtual std::vector<uint32_t> Triangles() const;
    virtual std::unique_ptr<ParametricGeometrySampler> CreateSampler(
        const Eigen::Affine3f& transform) const;
    virtual std::unique_ptr<ParametricGeometry> Clone() const = 0;

protected:
    ParametricGeometry() = default;
    ParametricGeometry(const ParametricGeometry&) = default;
    ParametricGeometry& operator=(const ParametricGeometry&) = default;

    // Millimetres per source number in the primitive's unit.
    float unitFactor() const;
};

// Supplies Clone for the concrete primitive Derived sitting on BaseClass.
template <class Derived, class BaseClass>
class ParametricBase : public BaseClass {
public:
    using BaseClass::BaseClass;

    std::unique_ptr<ParametricGeometry> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

// Common part of rectangle and plane: an axis-aligned rectangle in the local z = 0 plane whose
// normal and winding carry the orientation.
class ParametricRectangleBase : public ParametricGeometry {
public:
    ParametricRectangleBase(float width, float height);

    // Mirroring flips the winding and negates the half extent (x, y) or the normal (z).
    void MirrorAlong(Base::Axis axis) override;
    Eigen::Vector3f Size() const override;
    std::vector<Eigen::Vector3f> Positions() const override;
    std::vector<Eigen::Vector3f> Normals() const override;
    std::vector<uint32_t> Triangles() const override;

    Eigen::Vector3f Normal() const { return normal; }

    Eigen::Vector3f normal{0.0f, 0.0f, 1.0f};
    float halfWidth;
    float halfHeight;
    bool flipped = false;
};

class ParametricRectangle : public ParametricBase<ParametricRectangle, ParametricRectangleBase> {
public:
    using ParametricBase::ParametricBase;
    ParametricType Type() const override { return ParametricType::Rectangle; }
};

class ParametricPlane : public ParametricBase<ParametricPlane, ParametricRectangleBase> {
public:
    using ParametricBase::ParametricBase;
    ParametricType Type() const override { return ParametricType::Plane; }

    Eigen::Vector3f Origin() const { return Eigen::Vector3f::Zero(); }

    // Distance to the infinite plane placed by `transform`, measured along its unit normal;
    // the unit of the plane plays no part.
    std::unique_ptr<ParametricGeometrySampler> CreateSampler(
        const Eigen::Affine3f& transform) const override;

    class SamplerImplementation : public ParametricGeometrySampler {
    public:
        SamplerImplementation(const Eigen::Vector3f& point, const Eigen::Vector3f& normal);
        float Sample(const Eigen::Vector3f& p) const override;

        Eigen::Vector3f point;
        Eigen::Vector3f normal;
    };
};

// A box of edge lengths `size` centred on the origin. Its generated triangles run clockwise
// seen from outside, unlike every other front face of the system.
class ParametricCube : public ParametricBase<ParametricCube, ParametricGeometry> {
public:
    explicit ParametricCube(const Eigen::Vector3f& size);

    ParametricType Type() const override { return ParametricType::Cube; }
    Eigen::Vector3f Size() const override;
    std::vector<Eigen::Vector3f> Positions() const override;
    std::vector<Eigen::Vector3f> Normals() const override;
    std::vector<uint32_t> Triangles() const override;

    // Distance to the box placed by `transform`, measured in the cube's local frame: negative
    // inside (minus the distance to the nearest face), the distance to the box outside.
    std::unique_ptr<ParametricGeometrySampler> CreateSampler(
        const Eigen::Affine3f& transform) const override;

    class SamplerImplementation : public ParametricGeometrySampler {
    public:
        SamplerImplementation(const Eigen::Matrix4f& inverse, const Eigen::Vector3f& halfExtent);
        float Sample(const Eigen::Vector3f& p) const override;

        alignas(32) Eigen::Matrix4f inverse;
        Eigen::Vector3f halfExtent;
    };

    Eigen::Vector3f size;
};

class ParametricDisk : public ParametricBase<ParametricDisk, ParametricGeometry> {
public:
    explicit ParametricDisk(float radius);

    ParametricType Type() const override { return ParametricType::Disk; }
    Eigen::Vector3f Size() const override;

    Eigen::Vector3f normal{0.0f, 0.0f, 1.0f};
    float radius;
};

class ParametricSphere : public ParametricBase<ParametricSphere, ParametricGeometry> {
public:
    explicit ParametricSphere(float radius);

    ParametricType Type() const override { return ParametricType::Sphere; }
    Eigen::Vector3f Size() const override;

    float radius;
};

class ParametricCylinder : public ParametricBase<ParametricCylinder, ParametricGeometry> {
public:
    ParametricCylinder(float radius, float height);

    ParametricType Type() const override { return ParametricType::Cylinder; }
    Eigen::Vector3f Size() const override;

    float radius;
    float height;
};

}  // namespace Geometry
