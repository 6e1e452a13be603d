/*
 * Builds inverse world matrices, checks that assemblies scale uniformly, and mirrors a subtree at
 * a world-axis plane. MirrorAlong walks the subtree depth-first with an explicit stack of id and
 * depth; visitMirrored keeps one MirrorFrame per depth in MirrorState.frames, so each node
 * corrects its placement against its parent's world transform before and after mirroring. Per node
 * the geometry is copied and mirrored, the transform corrected and the box reflected; afterwards
 * the parent's boxes are updated and the subtree's grids invalidated.
 */
#include "components/WorldSpace.h"

#include <Eigen/LU>
#include <Eigen/StdVector>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/MeshComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"

namespace Component {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

namespace {

Eigen::Matrix3f rotationPart(const Eigen::Affine3f& transform) {
    Eigen::Matrix3f rotation;
    // Polar decomposition with the scaling output skipped; the cast gives the null pointer the
    // matrix type the template needs.
    transform.computeRotationScaling(&rotation, static_cast<Eigen::Matrix3f*>(nullptr));
    return rotation;
}

float scaleSpread(const Node& node) {
    const auto* transform = node.GetComponent<TransformComponent>();
    // A node without a transform counts as unscaled. Scale (1, 2, 1.5) gives 2 - 1 = 1.
    if (transform == nullptr) return 0.0f;
    const Eigen::Vector3f& s = transform->scale;
    // A NaN factor must give a NaN spread, which no tolerance accepts.
    return std::abs(s.maxCoeff<Eigen::PropagateNaN>() - s.minCoeff<Eigen::PropagateNaN>());
}

// The quaternion of the rotation mirrored at the plane normal to the axis: S * R * S.
Eigen::Quaternionf mirrored(const Eigen::Quaternionf& q, int axis) {
    Eigen::Quaternionf result = q;
    // Eigen stores coefficients as x, y, z, w, so w stays and the two vector parts off the axis
    // flip: for axis 0, (x, y, z, w) becomes (x, -y, -z, w).
    for (int component = 0; component < 3; ++component) {
        if (component != axis) result.coeffs()[component] = -q.coeffs()[component];
    }
    return result;
}

// World transforms of one depth of the mirror walk, before and after the mirror.
struct alignas(32) MirrorFrame {
    Eigen::Affine3f before;
    Eigen::Affine3f after;
    // Whether this node's rotation was mirrored, so its children need only mirror their own
    // rotation.
    bool mirrored;
};

struct MirrorState {
    int axis;
    const ImmutableSceneGraph& snapshot;
    MutableSceneGraph& edit;
    // frames[0] is the start node's parent; frames[d + 1] belongs to the node visited at depth d.
    // The fixed-size Eigen members need Eigen's aligned allocator.
    std::vector<MirrorFrame, Eigen::aligned_allocator<MirrorFrame>> frames;
    // World origin of the start node, which lies on the mirror plane.
    Eigen::Vector3f centre;
};

void mirrorGeometry(Node& node, Base::Axis axis) {
    // A mesh takes precedence over a primitive; an empty pointer or neither component leaves the
    // node as it is. The copy is mirrored and swapped in, so the snapshot's shared object is
    // untouched.
    if (node.HasComponent<MeshComponent>()) {
        MeshComponent& component = node.EditComponent<MeshComponent>();
        if (!component.mesh) return;
        auto copy = std::make_shared<Geometry::Mesh>(*component.mesh);
        copy->MirrorAlong(axis);
        component.mesh = std::move(copy);
    } else if (node.HasComponent<ParametricGeometryComponent>()) {
        ParametricGeometryComponent& component = node.EditComponent<ParametricGeometryComponent>();
        if (!component.geometry) return;
        std::shared_ptr<Geometry::ParametricGeometry> copy = component.geometry->Clone();
        copy->MirrorAlong(axis);
        component.geometry = std::move(copy);
    }
}

// Corrects the node's placement so that its world transform becomes the mirror of the old one;
// fills the node's own frame from its parent's.
void mirrorTransform(Node& node, std::size_t depth, const MirrorFrame& parentFrame,
                     MirrorFrame& ownFrame, const MirrorState& state) {
    TransformHandler handler(node);
    TransformComponent& transform = node.EditComponent<TransformComponent>();
    const Eigen::Affine3f local = transform.matrix;
    ownFrame.before = parentFrame.before * local;
    const int a = state.axis;

    // The node at depth 0 has its origin on the plane and keeps its translation.
    if (depth > 0) {
        Eigen::Vector3f origin = ownFrame.before.translation();
        // Reflects across the plane: x + 2(c - x) = 2c - x, so with c = 10 an origin at 4 goes to
        // 16.
        origin[a] = origin[a] + (state.centre[a] - origin[a]) * 2.0f;
        const Eigen::Affine3f moved = parentFrame.after * local;
        const Eigen::Matrix3f parentInverse = parentFrame.after.linear().inverse();
        // moved is where the old local placement would land under the mirrored parent; the world
        // shortfall to the reflected origin is mapped into the parent's frame by its inverse
        // linear part and added to the translation.
        transform.translation += parentInverse * (origin - moved.translation());
        handler.updateMatrix();
    }

    // Only models and primitives get a mirrored rotation; other nodes keep theirs and pass
    // mirrored false to their children.
    if (node.HasComponent<ModelComponent>() || node.HasComponent<ParametricGeometryComponent>()) {
        const Eigen::Quaternionf own(rotationPart(transform.matrix));
        Eigen::Quaternionf rotation;
        if (parentFrame.mirrored) {
            rotation = mirrored(own, a);
        } else {
            const Eigen::Quaternionf parent(rotationPart(parentFrame.after));
            // With P the rotation of the parent's after transform and R the own rotation, P *
            // rotation = (S P S)(S R S) = S (P R) S, the mirror of the node's world rotation.
            rotation = parent.conjugate() * mirrored(parent, a) * mirrored(own, a);
        }
        handler.SetRotation(rotation);
        ownFrame.mirrored = true;
    } else {
        ownFrame.mirrored = false;
    }
    // Built from the edited matrix so the children correct against this node's new placement.
    ownFrame.after = parentFrame.after * transform.matrix;
}

void reflectBox(Node& node, const MirrorState& state) {
    if (!node.HasComponent<BBoxComponent>()) return;
    Box& box = node.EditComponent<BBoxComponent>().box;
    const int a = state.axis;
    const float c = state.centre[a];
    const float oldMin = box.min[a];
    const float oldMax = box.max[a];
    // Reflection swaps the ends: with c = 0, [1, 3] becomes [-3, -1].
    box.min[a] = oldMax + (c - oldMax) * 2.0f;
    box.max[a] = oldMin + (c - oldMin) * 2.0f;
}

void visitMirrored(NodeId id, std::size_t depth, MirrorState& state) {
    Node& node = state.edit.EditNode(id);
    // One frame per depth is reused: the first node at a new depth appends, later ones overwrite.
    // Seeding with the parent's frame lets a node without a transform pass that frame on
    // unchanged.
    if (state.frames.size() == depth + 1) {
        state.frames.push_back(state.frames[depth]);
    } else {
        state.frames[depth + 1] = state.frames[depth];
    }
    const MirrorFrame& parentFrame = state.frames[depth];
    MirrorFrame& ownFrame = state.frames[depth + 1];

    mirrorGeometry(node, static_cast<Base::Axis>(state.axis));
    if (node.HasComponent<TransformComponent>()) {
        mirrorTransform(node, depth, parentFrame, ownFrame, state);
    }
    reflectBox(node, state);
}

}  // namespace

Eigen::Affine3f InverseWorldRotation(const Node* node, const ImmutableSceneGraph& snapshot) {
    const Eigen::Affine3f world = WorldTransform(node, snapshot);
    Eigen::Affine3f result = Eigen::Affine3f::Identity();
    // A rotation's transpose is its inverse.
    result.linear() = rotationPart(world).transpose();
    return result;
}

Eigen::Affine3f InverseWorldRotation(const Node& node, const ImmutableSceneGraph& snapshot) {
    return InverseWorldRotation(&node, snapshot);
}

Eigen::Affine3f InverseWorldLinear(const Node* node, const ImmutableSceneGraph& snapshot) {
    const Eigen::Affine3f world = WorldTransform(node, snapshot);
    Eigen::Affine3f result = Eigen::Affine3f::Identity();
    result.linear() = world.linear().inverse();
    return result;
}

Eigen::Affine3f InverseWorldLinear(const Node& node, const ImmutableSceneGraph& snapshot) {
    return InverseWorldLinear(&node, snapshot);
}

bool HasUniformScaleInHierarchy(const Node& node, const ImmutableSceneGraph& snapshot,
                                float tolerance) {
    // Only assemblies above the node count; a spread equal to the tolerance already fails.
    for (const Node* ancestor = snapshot.NodeById(node.Parent()); ancestor != nullptr;
         ancestor = snapshot.NodeById(ancestor->Parent())) {
        // Written so that a NaN spread fails.
        if (IsAssembly(*ancestor) && !(tolerance > scaleSpread(*ancestor))) return false;
    }

    bool result = true;
    std::vector<const Node*> stack;
    stack.reserve(16);
    stack.push_back(&node);
    while (!stack.empty()) {
        const Node* visited = stack.back();
        stack.pop_back();
        // Models, including a model start node, are neither checked nor descended, so their scales
        // and whatever lies below them do not count.
        if (!IsAssembly(*visited)) continue;
        if (!(scaleSpread(*visited) < tolerance)) {
            // The walk continues after a failure instead of returning, but the result stays false.
            result = false;
            continue;
        }
        const auto& children = visited->Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            if (const Node* childNode = snapshot.NodeById(*child)) stack.push_back(childNode);
        }
    }
    return result;
}

void MirrorAlong(Base::Axis axis, Node& node, const ImmutableSceneGraph& snapshot,
                 MutableSceneGraph& edit) {
    const int a = static_cast<int>(axis);
    // Not an axis: indexing a component with it would write outside the vectors.
    if (a < 0 || a > 2) return;

    MirrorState state{a, snapshot, edit, {}, Eigen::Vector3f::Zero()};
    state.frames.reserve(10);
    // WorldTransform treats a null parent as the identity.
    const Eigen::Affine3f parentWorld = WorldTransform(snapshot.NodeById(node.Parent()), snapshot);
    state.frames.push_back({parentWorld, parentWorld, false});
    if (const auto* transform = node.GetComponent<TransformComponent>()) {
        // The parent's world transform applied to the local translation gives the node's world
        // origin.
        state.centre = parentWorld * transform->translation;
    } else {
        state.centre = parentWorld.translation();
    }

    // The subtree as the snapshot holds it; a node created in this edit is walked from itself.
    const Node* start = snapshot.NodeById(node.Id());
    std::vector<std::pair<NodeId, std::size_t>> stack;
    stack.reserve(16);
    stack.emplace_back(node.Id(), 0);
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        visitMirrored(id, depth, state);
        // Children come from the snapshot, except for a start node that exists only in this edit.
        const Node* source = id == node.Id() && start == nullptr ? &node : snapshot.NodeById(id);
        if (source == nullptr) continue;
        const auto& children = source->Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.emplace_back(*child, depth + 1);
        }
    }

    // The parent's boxes are refreshed only for a model or assembly with a nonzero parent id.
    if (IsModelOrAssembly(node) && node.Parent() != 0) {
        UpdateBoundingBoxes(edit.EditNode(node.Parent()), snapshot, edit);
    }
    InvalidateSubtreeVoxelGrids(node, snapshot, edit);
}

}  // namespace Component
