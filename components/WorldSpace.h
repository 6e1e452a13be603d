// World-space queries and the mirror of the transform panel. The gizmo turns world-space drags
// into the frame of a node's parent with the two inverse matrices; the transform panel asks
// whether an assembly in the hierarchy scales unevenly (rotating or mirroring would then skew)
// and mirrors an object with everything below it at the plane through its origin normal to a
// world axis.
#pragma once

#include <Eigen/Geometry>

#include "base/Axis.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Component {

// Linear part: the transpose of the rotation part (polar decomposition) of the node's world
// matrix; translation 0. A null node stands for the identity, as in WorldTransform.
Eigen::Affine3f InverseWorldRotation(const SceneGraph::Node* node,
                                     const SceneGraph::ImmutableSceneGraph& snapshot);
Eigen::Affine3f InverseWorldRotation(const SceneGraph::Node& node,
                                     const SceneGraph::ImmutableSceneGraph& snapshot);
// Linear part: the inverse of the linear part of the node's world matrix (scale and shear of the
// ancestors undone); translation 0. A singular matrix gives infinities or NaN.
Eigen::Affine3f InverseWorldLinear(const SceneGraph::Node* node,
                                   const SceneGraph::ImmutableSceneGraph& snapshot);
Eigen::Affine3f InverseWorldLinear(const SceneGraph::Node& node,
                                   const SceneGraph::ImmutableSceneGraph& snapshot);

// False when an assembly above the node, or an assembly reachable from the node through
// assemblies only, has scale factors spread by the tolerance or more. A model's own scale does
// not count.
bool HasUniformScaleInHierarchy(const SceneGraph::Node& node,
                                const SceneGraph::ImmutableSceneGraph& snapshot, float tolerance);

// Mirrors the node's subtree at the plane through the node's world origin normal to the world
// axis: geometry is mirrored in each node's own coordinates, positions and rotations are
// corrected so that the result equals the world-space mirror, boxes are reflected, the
// ancestors' boxes follow and the subtree's voxel grids are dropped. Exact when the assemblies
// involved scale uniformly. Meshes and primitives of the snapshot are copied, never changed.
void MirrorAlong(Base::Axis axis, SceneGraph::Node& node,
                 const SceneGraph::ImmutableSceneGraph& snapshot,
                 SceneGraph::MutableSceneGraph& edit);

}  // namespace Component
