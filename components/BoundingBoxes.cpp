/*
 * Keeps the world-space boxes cached in BBoxComponent current. A model's box is rebuilt from its
 * mesh parts' vertices under the model's world transform, and an assembly's by recursing into its
 * visible child models and assemblies. Both are written into the node through the edit and
 * returned. After a change, ancestors are refreshed bottom up from their children's cached boxes,
 * and a pure translation shifts the cached boxes of a subtree without touching vertices. Functions
 * given a snapshot read structure from it; those given none read everything through the edit.
 */
#include "components/BoundingBoxes.h"

#include <vector>

#include "components/BBoxComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "geometry/Mesh.h"

namespace Component {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

namespace {

// Identity for a node without a transform; the static keeps the returned reference valid.
const Eigen::Affine3f& localMatrix(const Node& node) {
    static const Eigen::Affine3f identity = Eigen::Affine3f::Identity();
    const auto* transform = node.GetComponent<TransformComponent>();
    return transform != nullptr ? transform->matrix : identity;
}

// Vertices that land a hair below the floor through rounding still stand on it.
void snapToFloor(float& z) {
    // Only values in (-0.0001, 0) change: -0.00005 becomes 0, while -0.001 stays.
    if (z < 0.0f && z > -1e-4f) z = 0.0f;
}

bool hasBox(const Node& node) { return node.GetComponent<BBoxComponent>() != nullptr; }

// Uses the children's cached boxes as they are; hidden children and children without a box add
// nothing.
void extendByVisibleChildren(Node& node, MutableSceneGraph& edit, Box& box) {
    for (NodeId childId : node.Children()) {
        Node& child = edit.EditNode(childId);
        const auto* childBox = child.GetComponent<BBoxComponent>();
        if (childBox != nullptr && IsVisible(child)) box.Extend(childBox->box);
    }
}

}  // namespace

Box ComputeModelBoundingBox(const Node& model, MutableSceneGraph& edit,
                            const ImmutableSceneGraph* snapshot,
                            const Eigen::Affine3f& parentWorld) {
    Node& edited = edit.EditNode(model.Id());
    // The parent's world transform times the model's local matrix maps mesh-local vertices into
    // world space.
    const Eigen::Affine3f world = parentWorld * localMatrix(edited);
    Box& box = edited.EditComponent<BBoxComponent>().box;
    box.Reset();
    for (NodeId childId : edited.Children()) {
        // Children come from the snapshot when one is given, otherwise through the edit. Missing
        // children and children without a mesh are skipped, so a model with no mesh keeps the
        // reset box.
        const Node* child =
            snapshot != nullptr ? snapshot->NodeById(childId) : &edit.EditNode(childId);
        if (child == nullptr) continue;
        const auto* meshComponent = child->GetComponent<MeshComponent>();
        if (meshComponent == nullptr || !meshComponent->mesh) continue;
        for (const Eigen::Vector3f& position : meshComponent->mesh->positions) {
            box.Extend(world * position);
        }
    }
    // Both ends are snapped, since a flat part lying on the floor can have its top a hair below 0
    // as well.
    snapToFloor(box.min.z());
    snapToFloor(box.max.z());
    return box;
}

Box ComputeAssemblyBoundingBox(const Node& assembly, MutableSceneGraph& edit,
                               const ImmutableSceneGraph* snapshot,
                               const Eigen::Affine3f& parentWorld) {
    Node& edited = edit.EditNode(assembly.Id());
    // Passed down as the children's parent transform, so nested assemblies compose every level's
    // matrix.
    const Eigen::Affine3f world = parentWorld * localMatrix(edited);
    Box& box = edited.EditComponent<BBoxComponent>().box;
    box.Reset();
    for (NodeId childId : edited.Children()) {
        Node& child = edit.EditNode(childId);
        // Hidden children, and children that are neither model nor assembly, do not widen the box.
        if (!IsVisible(child)) continue;
        if (IsModel(child)) {
            box.Extend(ComputeModelBoundingBox(child, edit, snapshot, world));
        } else if (IsAssembly(child)) {
            box.Extend(ComputeAssemblyBoundingBox(child, edit, snapshot, world));
        }
    }
    return box;
}

Box ComputeWorldBoundingBox(const Node& node, MutableSceneGraph& edit) {
    // Identity stands in for the parent transform, so the node is treated as sitting directly in
    // the world frame, and children are read through the edit. Any other kind of node gets a
    // default Box.
    const Eigen::Affine3f identity = Eigen::Affine3f::Identity();
    if (IsModel(node)) return ComputeModelBoundingBox(node, edit, nullptr, identity);
    if (IsAssembly(node)) return ComputeAssemblyBoundingBox(node, edit, nullptr, identity);
    return Box{};
}

void PropagateTransformToChildren(const Node& node, const ImmutableSceneGraph& snapshot,
                                  MutableSceneGraph& edit) {
    // A node outside the tree (no parent) is placed in the world frame itself.
    Node* parent = node.Parent() != 0 ? &edit.EditNode(node.Parent()) : nullptr;
    // The node's own box is recomputed under its parent's world transform; ancestors are then
    // rebuilt from their children's cached boxes.
    const Eigen::Affine3f parentWorld = WorldTransform(parent, snapshot);
    Node& edited = edit.EditNode(node.Id());
    if (IsModel(edited)) {
        ComputeModelBoundingBox(edited, edit, &snapshot, parentWorld);
    } else if (IsAssembly(edited)) {
        ComputeAssemblyBoundingBox(edited, edit, &snapshot, parentWorld);
    }
    if (parent != nullptr) UpdateBoundingBoxes(*parent, snapshot, edit);
}

// Shifts every cached box in the subtree by delta instead of recomputing from vertices: box
// (0,0,0)-(10,10,5) with delta (3,0,0) becomes (3,0,0)-(13,10,5). Structure is read from the
// snapshot, and nodes absent there are skipped together with their subtrees.
void TranslateChildren(const Node& node, const ImmutableSceneGraph& snapshot,
                       MutableSceneGraph& edit, const Eigen::Vector3f& delta) {
    std::vector<NodeId> stack;
    stack.reserve(16);
    stack.push_back(node.Id());
    while (!stack.empty()) {
        NodeId id = stack.back();
        stack.pop_back();
        const Node* visited = snapshot.NodeById(id);
        if (visited == nullptr) continue;
        if (hasBox(*visited)) {
            Box& box = edit.EditNode(id).EditComponent<BBoxComponent>().box;
            box.min += delta;
            box.max += delta;
        }
        const auto& children = visited->Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back(*child);
        }
    }
    if (node.Parent() != 0) UpdateBoundingBoxes(edit.EditNode(node.Parent()), snapshot, edit);
}

void RecomputeAssemblyBoundingBox(const Node& node, const ImmutableSceneGraph& snapshot,
                                  MutableSceneGraph& edit) {
    Node& edited = edit.EditNode(node.Id());
    if (IsAssembly(edited)) {
        Box& box = edited.EditComponent<BBoxComponent>().box;
        box.Reset();
        // A hidden assembly keeps its reset box; a visible one takes the union of its visible
        // children's cached boxes.
        if (IsVisible(edited)) extendByVisibleChildren(edited, edit, box);
    }
    if (edited.Parent() != 0) UpdateBoundingBoxes(edit.EditNode(edited.Parent()), snapshot, edit);
}

void UpdateBoundingBoxes(const Node& node, const ImmutableSceneGraph& /*snapshot*/,
                         MutableSceneGraph& edit) {
    // Climbs from the node toward the root, with id 0 ending the climb, and rebuilds each box from
    // its visible children. It stops at the first node that has no box or is hidden, leaving the
    // nodes above it unchanged.
    NodeId id = node.Id();
    while (id != 0) {
        Node& current = edit.EditNode(id);
        if (!hasBox(current) || !IsVisible(current)) return;
        Box& box = current.EditComponent<BBoxComponent>().box;
        box.Reset();
        extendByVisibleChildren(current, edit, box);
        id = current.Parent();
    }
}

void UpdateIsInTrayBounds(const Node& node, const ImmutableSceneGraph& /*snapshot*/,
                          MutableSceneGraph& edit, const Box& tray) {
    // Sets the flag on the node and on each ancestor up to the first node without a box; hidden
    // nodes are not skipped here.
    NodeId id = node.Id();
    while (id != 0) {
        Node& current = edit.EditNode(id);
        if (!hasBox(current)) return;
        auto& bbox = current.EditComponent<BBoxComponent>();
        const Box& box = bbox.box;
        // Inclusive on all six faces. A tray of (0,0,0)-(200,200,100) holds a box reaching exactly
        // x 200 but not one reaching 200.1. A NaN bound fails every comparison and counts as
        // outside.
        bbox.isInTrayBounds = box.min.x() >= tray.min.x() && box.min.y() >= tray.min.y() &&
                              box.min.z() >= tray.min.z() && tray.max.x() >= box.max.x() &&
                              tray.max.y() >= box.max.y() && tray.max.z() >= box.max.z();
        id = current.Parent();
    }
}

}  // namespace Component
