// The operations through which every placement of a node changes: translating, rotating,
// scaling and setting a whole transform. Angles are in degrees, vectors and matrices in the
// parent's frame unless an operation says otherwise. The transform handlers implement them.
#pragma once

#include <Eigen/Geometry>

namespace Interface {

class Translatable {
public:
    virtual ~Translatable() = default;
    virtual void SetPosition(const Eigen::Vector3f& position) = 0;
    virtual void Translate(const Eigen::Vector3f& delta) = 0;
    // The delta is given along the node's own axes (its rotation, without its scale).
    virtual void TranslateLocal(const Eigen::Vector3f& delta) = 0;
};

class Rotatable {
public:
    virtual ~Rotatable() = default;
    // Euler angles (x, y, z) mean the rotation Rx * Ry * Rz.
    virtual void SetRotationEuler(const Eigen::Vector3f& angles) = 0;
    virtual void SetRotation(const Eigen::Quaternionf& rotation) = 0;
    // About the parent's axes.
    virtual void Rotate(const Eigen::Vector3f& angles) = 0;
    virtual void Rotate(const Eigen::Vector3f& axis, float angle) = 0;
    // About the node's own axes.
    virtual void RotateLocal(const Eigen::Vector3f& angles) = 0;
    virtual void RotateLocal(const Eigen::Vector3f& axis, float angle) = 0;
};

class Scalable {
public:
    virtual ~Scalable() = default;
    virtual void SetScale(const Eigen::Vector3f& factors) = 0;
    // Factors along the parent's axes, mapped onto the node's own axes; never mirrors.
    virtual void ScaleGlobal(const Eigen::Vector3f& factors) = 0;
    virtual void Scale(const Eigen::Vector3f& factors) = 0;
};

class Transformable : public Translatable, public Rotatable, public Scalable {
public:
    ~Transformable() override = default;
    virtual void SetTransform(const Eigen::Affine3f& transform) = 0;
};

}  // namespace Interface
