// The only writers of a node's TransformComponent. A handler is a stack object built around one
// node of an edit, used for one or a few operations and dropped before the commit:
// - TransformHandler changes the node's own placement and nothing else;
// - NestedTransformHandler also knows the snapshot and the edit and takes deltas and angles in
//   world axes, converted into the parent's frame;
// - ModelOrAssemblyTransformHandler also keeps the world boxes of the node, its subtree and its
//   ancestors current and drops the voxel grids the change makes stale: a translation keeps the
//   object's own grids and drops only those of the assemblies above it, a rotation or scaling
//   drops the grids of the whole subtree as well.
#pragma once

#include <Eigen/Geometry>

#include "components/Transformable.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Component {

class TransformComponent;

class TransformHandler : public Interface::Transformable {
public:
    // Edits (or creates, as identity) the node's transform component.
    explicit TransformHandler(SceneGraph::Node& node);

    void SetPosition(const Eigen::Vector3f& position) override;
    void Translate(const Eigen::Vector3f& delta) override;
    void TranslateLocal(const Eigen::Vector3f& delta) override;
    // Stores the matrix as given and decomposes it into translation, rotation and scale (a shear
    // survives only until the next operation rebuilds the matrix).
    void SetTransform(const Eigen::Affine3f& transform) override;
    void SetRotationEuler(const Eigen::Vector3f& angles) override;
    void SetRotation(const Eigen::Quaternionf& rotation) override;
    void Rotate(const Eigen::Vector3f& angles) override;
    void Rotate(const Eigen::Vector3f& axis, float angle) override;
    void RotateLocal(const Eigen::Vector3f& angles) override;
    void RotateLocal(const Eigen::Vector3f& axis, float angle) override;
    void SetScale(const Eigen::Vector3f& factors) override;
    void ScaleGlobal(const Eigen::Vector3f& factors) override;
    void Scale(const Eigen::Vector3f& factors) override;

    // Rebuilds the matrix as translation * rotation * scale of the stored values.
    void updateMatrix();

protected:
    void storeRotation(const Eigen::Quaternionf& rotation);

    TransformComponent* component;
};

class NestedTransformHandler : public TransformHandler {
public:
    NestedTransformHandler(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                           SceneGraph::MutableSceneGraph& mutableGraph);

    // A delta along the world axes.
    virtual void TranslateGlobal(const Eigen::Vector3f& delta);
    // Angles in degrees about the world axes (exact for a rotation about one axis).
    virtual void RotateGlobal(const Eigen::Vector3f& angles);

protected:
    // The linear part of the parent's world matrix, read from the snapshot.
    Eigen::Matrix3f parentWorldLinear() const;

    SceneGraph::Node* node;
    const SceneGraph::ImmutableSceneGraph* snapshot;
    SceneGraph::MutableSceneGraph* mutableGraph;
};

class ModelOrAssemblyTransformHandler : public NestedTransformHandler {
public:
    using NestedTransformHandler::NestedTransformHandler;

    void SetPosition(const Eigen::Vector3f& position) override;
    void Translate(const Eigen::Vector3f& delta) override;
    void TranslateGlobal(const Eigen::Vector3f& delta) override;
    void RotateGlobal(const Eigen::Vector3f& angles) override;
    void SetRotation(const Eigen::Quaternionf& rotation) override;
    void Rotate(const Eigen::Vector3f& angles) override;
    void Rotate(const Eigen::Vector3f& axis, float angle) override;
    void RotateLocal(const Eigen::Vector3f& angles) override;
    void RotateLocal(const Eigen::Vector3f& axis, float angle) override;
    void SetScale(const Eigen::Vector3f& factors) override;
    void Scale(const Eigen::Vector3f& factors) override;

private:
    // Boxes shift by the delta in world space, and the grids of the assemblies above are dropped.
    void afterTranslation(const Eigen::Vector3f& worldDelta);
    // Boxes are recomputed in the true world frame, and the grids of the subtree and above dropped.
    void afterReshaping();
};

}  // namespace Component
