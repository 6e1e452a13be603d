/*
 * Implements the three transform handlers over one TransformComponent. Every operation changes
 * translation, rotation or scale and then rebuilds the matrix through updateMatrix, except
 * SetTransform, which stores the matrix it is given. Rotations pass through storeRotation, which
 * renormalises overlong quaternions; the helpers below turn degree angles into quaternions. The
 * nested handler converts world-axis input with the parent's world linear part, read from the
 * snapshot. The model-or-assembly handler calls the base operation explicitly and then
 * afterTranslation or afterReshaping with a world-space delta.
 */
#include "components/TransformHandler.h"

#include <cmath>

#include "components/BoundingBoxes.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "components/VoxelGridStatus.h"

namespace Component {

namespace {

// Degrees to radians in single precision, as at every interface of the program.
constexpr float DEGREES_TO_RADIANS = 0.017453292f;

// Composed as Rx * Ry * Rz, so applied to a vector the Z turn acts first and the X turn last; (90,
// 0, 0) gives a quarter turn about X alone.
Eigen::Quaternionf eulerQuaternion(const Eigen::Vector3f& degrees) {
    const Eigen::Vector3f radians = degrees * DEGREES_TO_RADIANS;
    return Eigen::AngleAxisf(radians.x(), Eigen::Vector3f::UnitX()) *
           Eigen::AngleAxisf(radians.y(), Eigen::Vector3f::UnitY()) *
           Eigen::AngleAxisf(radians.z(), Eigen::Vector3f::UnitZ());
}

// The axis is used as given; callers pass unit axes.
Eigen::Quaternionf axisQuaternion(const Eigen::Vector3f& axis, float degrees) {
    // Builds (cos h, sin h · axis) with h half the angle; 180 degrees about Z gives h = pi/2 and,
    // up to rounding, (w, x, y, z) = (0, 0, 0, 1).
    const float half = degrees * DEGREES_TO_RADIANS * 0.5f;
    const float sine = std::sin(half);
    return Eigen::Quaternionf(std::cos(half), sine * axis.x(), sine * axis.y(), sine * axis.z());
}

// Only a clearly overlong quaternion is renormalised; slightly short or long ones are stored
// as they are.
Eigen::Quaternionf renormalised(Eigen::Quaternionf rotation) {
    // A squared norm of 1.1 is divided by sqrt(1.1), about 1.049, back to unit length; 1.02 passes
    // unchanged.
    const float squaredNorm = rotation.coeffs().squaredNorm();
    if (squaredNorm > 1.025f && squaredNorm > 0.0f) rotation.coeffs() /= std::sqrt(squaredNorm);
    return rotation;
}

}  // namespace

TransformHandler::TransformHandler(SceneGraph::Node& node)
    : component(&node.EditComponent<TransformComponent>()) {}

// Column c of the linear part is rotation column c times scale[c], that is R * diag(scale); with
// identity rotation and scale (2, 1, 1) the first column becomes (2, 0, 0). The translation is
// written as stored, neither rotated nor scaled.
void TransformHandler::updateMatrix() {
    const Eigen::Matrix3f rotation = component->rotation.toRotationMatrix();
    Eigen::Affine3f matrix = Eigen::Affine3f::Identity();
    for (int column = 0; column < 3; ++column) {
        matrix.linear().col(column) = rotation.col(column) * component->scale[column];
    }
    matrix.translation() = component->translation;
    component->matrix = matrix;
}

void TransformHandler::storeRotation(const Eigen::Quaternionf& rotation) {
    component->rotation = renormalised(rotation);
    updateMatrix();
}

void TransformHandler::SetPosition(const Eigen::Vector3f& position) {
    component->translation = position;
    updateMatrix();
}

void TransformHandler::Translate(const Eigen::Vector3f& delta) {
    component->translation += delta;
    updateMatrix();
}

void TransformHandler::TranslateLocal(const Eigen::Vector3f& delta) {
    // Rotating the delta by the node's rotation alone moves it into the parent's frame; the
    // virtual Translate lets a derived handler's bookkeeping run too.
    Translate(component->rotation * delta);
}

void TransformHandler::SetTransform(const Eigen::Affine3f& transform) {
    Eigen::Matrix3f rotation;
    Eigen::Matrix3f scaling;
    // The linear part is split into a rotation and a scaling factor, and only that factor's
    // diagonal becomes scale; the matrix is kept as given rather than rebuilt.
    transform.computeRotationScaling(&rotation, &scaling);
    component->translation = transform.translation();
    component->rotation = Eigen::Quaternionf(rotation);
    component->scale = scaling.diagonal();
    component->matrix = transform;
}

void TransformHandler::SetRotationEuler(const Eigen::Vector3f& angles) {
    // Goes through the virtual SetRotation so a derived override also runs.
    SetRotation(eulerQuaternion(angles));
}

void TransformHandler::SetRotation(const Eigen::Quaternionf& rotation) { storeRotation(rotation); }

void TransformHandler::Rotate(const Eigen::Vector3f& angles) {
    // Pre-multiplying turns about the parent's axes after the current rotation; RotateLocal
    // post-multiplies to turn about the node's own axes.
    storeRotation(eulerQuaternion(angles) * component->rotation);
}

void TransformHandler::Rotate(const Eigen::Vector3f& axis, float angle) {
    storeRotation(axisQuaternion(axis, angle) * component->rotation);
}

void TransformHandler::RotateLocal(const Eigen::Vector3f& angles) {
    storeRotation(component->rotation * eulerQuaternion(angles));
}

void TransformHandler::RotateLocal(const Eigen::Vector3f& axis, float angle) {
    storeRotation(component->rotation * axisQuaternion(axis, angle));
}

void TransformHandler::SetScale(const Eigen::Vector3f& factors) {
    component->scale = factors;
    updateMatrix();
}

void TransformHandler::Scale(const Eigen::Vector3f& factors) {
    // Factors multiply the stored scale per axis: (2, 1, 1) applied to (3, 1, 1) gives (6, 1, 1).
    component->scale = component->scale.cwiseProduct(factors);
    updateMatrix();
}

void TransformHandler::ScaleGlobal(const Eigen::Vector3f& factors) {
    // Each own axis gets 1 plus, for every parent axis, the cosine magnitude between the two axes
    // times that axis's factor minus 1. For a 45-degree turn about Z and factors (2, 1, 1), own x
    // and y each get 1 + 0.707 · 1 ≈ 1.707 and z stays 1. The factors' absolute values are used,
    // so a negative factor scales like its magnitude.
    const Eigen::Matrix3f rotation = component->rotation.toRotationMatrix();
    Eigen::Vector3f own;
    for (int axis = 0; axis < 3; ++axis) {
        float factor = 1.0f;
        for (int parentAxis = 0; parentAxis < 3; ++parentAxis) {
            factor += std::abs(rotation(parentAxis, axis)) * (std::abs(factors[parentAxis]) - 1.0f);
        }
        own[axis] = factor;
    }
    // The virtual Scale lets a derived handler's bookkeeping run.
    Scale(own);
}

NestedTransformHandler::NestedTransformHandler(SceneGraph::Node& node,
                                               const SceneGraph::ImmutableSceneGraph& snapshot,
                                               SceneGraph::MutableSceneGraph& mutableGraph)
    : TransformHandler(node), node(&node), snapshot(&snapshot), mutableGraph(&mutableGraph) {}

Eigen::Matrix3f NestedTransformHandler::parentWorldLinear() const {
    // A null parent lookup makes WorldTransform return the identity, so deltas pass unchanged.
    // Ancestors are placed as the snapshot has them, not as pending edits may have moved them.
    const SceneGraph::Node* parent = snapshot->NodeById(node->Parent());
    return WorldTransform(parent, *snapshot).linear();
}

void NestedTransformHandler::TranslateGlobal(const Eigen::Vector3f& delta) {
    // The inverse of the parent's linear part maps world axes into the parent's frame: under a
    // parent scaled by 2, a world delta (10, 0, 0) becomes (5, 0, 0).
    component->translation += parentWorldLinear().inverse() * delta;
    updateMatrix();
}

void NestedTransformHandler::RotateGlobal(const Eigen::Vector3f& angles) {
    Eigen::Affine3f parentLinear = Eigen::Affine3f::Identity();
    parentLinear.linear() = parentWorldLinear();
    // The angle vector is rotated like a direction by the inverse parent rotation. Under a parent
    // turned 90 degrees about Z, world (30, 0, 0) becomes (0, -30, 0), that is -30 about the
    // parent's Y, which is world -X.
    const Eigen::Matrix3f parentRotation = parentLinear.rotation();
    // Called qualified so a derived Rotate does not run its bookkeeping a second time.
    TransformHandler::Rotate(Eigen::Vector3f(parentRotation.transpose() * angles));
}

void ModelOrAssemblyTransformHandler::afterTranslation(const Eigen::Vector3f& worldDelta) {
    // worldDelta must already be in world axes; callers convert with toWorld or pass a global
    // delta unchanged.
    TranslateChildren(*node, *snapshot, *mutableGraph, worldDelta);
    InvalidateAncestorVoxelGrids(*node, *snapshot, *mutableGraph);
}

void ModelOrAssemblyTransformHandler::afterReshaping() {
    PropagateTransformToChildren(*node, *snapshot, *mutableGraph);
    InvalidateSubtreeVoxelGrids(*node, *snapshot, *mutableGraph);
}

namespace {

// A delta in the parent's frame expressed in world axes. Objects under the root (the common
// case) take the delta unchanged, bit for bit.
Eigen::Vector3f toWorld(const Eigen::Matrix3f& parentLinear, const Eigen::Vector3f& delta) {
    // Exact comparison; under a parent scaled by 2 a local delta (1, 0, 0) becomes (2, 0, 0) in
    // world axes.
    if (parentLinear == Eigen::Matrix3f::Identity()) return delta;
    return parentLinear * delta;
}

}  // namespace

void ModelOrAssemblyTransformHandler::SetPosition(const Eigen::Vector3f& position) {
    // The stored translation becomes old + delta rather than position itself, so in floats it can
    // differ from position in the last bit, but it matches the delta passed on.
    const Eigen::Vector3f delta = position - component->translation;
    component->translation += delta;
    updateMatrix();
    afterTranslation(toWorld(parentWorldLinear(), delta));
}

void ModelOrAssemblyTransformHandler::Translate(const Eigen::Vector3f& delta) {
    // Qualified base calls here and below change only the component, so each operation runs its
    // bookkeeping once.
    TransformHandler::Translate(delta);
    afterTranslation(toWorld(parentWorldLinear(), delta));
}

void ModelOrAssemblyTransformHandler::TranslateGlobal(const Eigen::Vector3f& delta) {
    NestedTransformHandler::TranslateGlobal(delta);
    afterTranslation(delta);
}

void ModelOrAssemblyTransformHandler::RotateGlobal(const Eigen::Vector3f& angles) {
    NestedTransformHandler::RotateGlobal(angles);
    afterReshaping();
}

void ModelOrAssemblyTransformHandler::SetRotation(const Eigen::Quaternionf& rotation) {
    TransformHandler::SetRotation(rotation);
    afterReshaping();
}

void ModelOrAssemblyTransformHandler::Rotate(const Eigen::Vector3f& angles) {
    TransformHandler::Rotate(angles);
    afterReshaping();
}

void ModelOrAssemblyTransformHandler::Rotate(const Eigen::Vector3f& axis, float angle) {
    TransformHandler::Rotate(axis, angle);
    afterReshaping();
}

void ModelOrAssemblyTransformHandler::RotateLocal(const Eigen::Vector3f& angles) {
    TransformHandler::RotateLocal(angles);
    afterReshaping();
}

void ModelOrAssemblyTransformHandler::RotateLocal(const Eigen::Vector3f& axis, float angle) {
    TransformHandler::RotateLocal(axis, angle);
    afterReshaping();
}

void ModelOrAssemblyTransformHandler::SetScale(const Eigen::Vector3f& factors) {
    TransformHandler::SetScale(factors);
    afterReshaping();
}

void ModelOrAssemblyTransformHandler::Scale(const Eigen::Vector3f& factors) {
    TransformHandler::Scale(factors);
    afterReshaping();
}

}  // namespace Component
