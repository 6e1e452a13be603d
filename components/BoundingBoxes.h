// Keeps the world-space boxes and in-tray flags of models and assemblies current after their
// placement, shape or visibility changed. Creation paths compute boxes from the meshes; rotations
// and scalings recompute them in the node's true world frame; translations only shift the stored
// boxes; the ancestors' boxes are then rebuilt from their visible children. Every node changed is
// taken through MutableSceneGraph::EditNode, so the snapshot is never touched.
#pragma once

#include <Eigen/Geometry>

#include "base/BoundingBox.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Component {

using Box = Base::BoundingBox<float, 3>;

// The box of a model's mesh parts under parentWorld * model transform, stored in the model's box
// and returned. Mesh parts are read from the snapshot when one is given, else through the edit.
// A minimum or maximum z just below the floor (above -1e-4) is snapped to 0.
Box ComputeModelBoundingBox(const SceneGraph::Node& model, SceneGraph::MutableSceneGraph& edit,
                            const SceneGraph::ImmutableSceneGraph* snapshot,
                            const Eigen::Affine3f& parentWorld);
// The union of the boxes of an assembly's visible models and assemblies, recomputed recursively
// and stored on every level.
Box ComputeAssemblyBoundingBox(const SceneGraph::Node& assembly,
                               SceneGraph::MutableSceneGraph& edit,
                               const SceneGraph::ImmutableSceneGraph* snapshot,
                               const Eigen::Affine3f& parentWorld);

// For objects just created at the top of the scene: the parent frame is taken as the identity.
// Returns the node's box; an empty box for a node that is neither model nor assembly.
Box ComputeWorldBoundingBox(const SceneGraph::Node& node, SceneGraph::MutableSceneGraph& edit);
// After the node's own transform changed by a rotation or scaling.
void PropagateTransformToChildren(const SceneGraph::Node& node,
                                  const SceneGraph::ImmutableSceneGraph& snapshot,
                                  SceneGraph::MutableSceneGraph& edit);
// After a pure translation of the node by the world-space delta.
void TranslateChildren(const SceneGraph::Node& node,
                       const SceneGraph::ImmutableSceneGraph& snapshot,
                       SceneGraph::MutableSceneGraph& edit, const Eigen::Vector3f& delta);
void RecomputeAssemblyBoundingBox(const SceneGraph::Node& node,
                                  const SceneGraph::ImmutableSceneGraph& snapshot,
                                  SceneGraph::MutableSceneGraph& edit);
// Rebuilds the node's box from its visible children's boxes, then each ancestor's; stops at a
// hidden node or at the first node without a box (the root).
void UpdateBoundingBoxes(const SceneGraph::Node& node,
                         const SceneGraph::ImmutableSceneGraph& snapshot,
                         SceneGraph::MutableSceneGraph& edit);
// Sets isInTrayBounds of the node and of each ancestor with a box against the tray's volume
// (inclusive on every face).
void UpdateIsInTrayBounds(const SceneGraph::Node& node,
                          const SceneGraph::ImmutableSceneGraph& snapshot,
                          SceneGraph::MutableSceneGraph& edit, const Box& tray);

}  // namespace Component
