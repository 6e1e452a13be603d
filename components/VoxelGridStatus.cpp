/*
 * Drops cached voxel grids in an edit and answers whether nodes or subtrees hold grids or imported
 * slices. Structure is always read from the immutable snapshot, while each drop goes through the
 * edit and resets the grids pointer of the edited node's component. InvalidateVoxelGrids and
 * InvalidateSubtreeVoxelGrids end by climbing the parents with InvalidateAncestorVoxelGrids; the
 * subtree invalidation and both Subtree queries share one explicit-stack pre-order walk whose
 * visitor decides whether to descend.
 */
#include "components/VoxelGridStatus.h"

#include <vector>

#include "components/NodeQueries.h"

namespace Component {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;
using Voxelization::VoxelGridsComponent;

namespace {

void dropGrids(NodeId id, MutableSceneGraph& edit) {
    // Resetting releases only this component copy's reference; other node versions that share the
    // grids object keep it.
    edit.EditNode(id).EditComponent<VoxelGridsComponent>().voxelGrids.reset();
}

// Pre-order walk through the snapshot; visit answers whether to descend below the node.
template <class Visit>
void walkSubtree(const Node& start, const ImmutableSceneGraph& snapshot, Visit visit) {
    // Children are pushed in reverse so the first child is popped first; a false answer skips only
    // that node's children, and the walk goes on with what is still stacked.
    std::vector<const Node*> stack;
    stack.reserve(16);
    stack.push_back(&start);
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (!visit(*node)) continue;
        const auto& children = node->Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            if (const Node* childNode = snapshot.NodeById(*child)) stack.push_back(childNode);
        }
    }
}

// The node test of the subtree walk: drops the grids unless imported; answers whether to descend.
bool invalidateUnlessImported(const Node& node, MutableSceneGraph& edit) {
    const auto* component = node.GetComponent<VoxelGridsComponent>();
    // A node without the component is passed through so its descendants are still checked; an
    // imported node keeps its grids and shields its whole subtree. Visibility is not checked here.
    if (component == nullptr) return true;
    if (component->imported) return false;
    dropGrids(node.Id(), edit);
    return true;
}

}  // namespace

void InvalidateVoxelGrids(const Node& node, const ImmutableSceneGraph& snapshot,
                          MutableSceneGraph& edit) {
    if (const auto* component = node.GetComponent<VoxelGridsComponent>()) {
        // A hidden or imported node returns before the ancestor walk, so its assemblies keep their
        // grids; a node without the component still invalidates its ancestors.
        if (component->imported || !IsVisible(node)) return;
        dropGrids(node.Id(), edit);
    }
    InvalidateAncestorVoxelGrids(node, snapshot, edit);
}

void InvalidateAncestorVoxelGrids(const Node& node, const ImmutableSceneGraph& snapshot,
                                  MutableSceneGraph& edit) {
    // Climbs from the parent until NodeById yields null, passing over ancestors without the
    // component; the first imported or hidden one ends the walk, so for a model under visible
    // assembly A under hidden assembly B, A loses its grids while B and everything above keep
    // theirs.
    for (const Node* ancestor = snapshot.NodeById(node.Parent()); ancestor != nullptr;
         ancestor = snapshot.NodeById(ancestor->Parent())) {
        const auto* component = ancestor->GetComponent<VoxelGridsComponent>();
        if (component == nullptr) continue;
        if (component->imported || !IsVisible(*ancestor)) return;
        dropGrids(ancestor->Id(), edit);
    }
}

void InvalidateSubtreeVoxelGrids(const Node& node, const ImmutableSceneGraph& snapshot,
                                 MutableSceneGraph& edit) {
    walkSubtree(node, snapshot,
                [&edit](const Node& visited) { return invalidateUnlessImported(visited, edit); });
    // Runs even when the start node is imported and therefore kept, unlike InvalidateVoxelGrids.
    InvalidateAncestorVoxelGrids(node, snapshot, edit);
}

void InvalidateAllVoxelGrids(const ImmutableSceneGraph& snapshot, MutableSceneGraph& edit) {
    // Flat over all nodes, not a walk: a node below an imported one is still dropped unless
    // imported itself, visibility plays no part, and the descend answer is ignored.
    for (const auto& [id, node] : snapshot.Nodes()) invalidateUnlessImported(*node, edit);
}

VoxelGridsComponent& EditVoxelGridsComponent(Node& node) {
    return node.EditComponent<VoxelGridsComponent>();
}

std::int32_t MaterialSource(const Node& node) {
    const auto* component = node.GetComponent<VoxelGridsComponent>();
    return component != nullptr ? component->mode : 0;
}

void SetMaterialSource(Node& node, std::int32_t source) {
    node.EditComponent<VoxelGridsComponent>().mode = source;
}

bool HasVoxelGridsComponent(const Node& node) { return node.HasComponent<VoxelGridsComponent>(); }

bool IsVoxelized(const Node& node) {
    const auto* component = node.GetComponent<VoxelGridsComponent>();
    return component != nullptr && component->voxelGrids != nullptr;
}

bool IsImported(const Node& node) {
    const auto* component = node.GetComponent<VoxelGridsComponent>();
    return component != nullptr && component->imported;
}

bool SubtreeIsVoxelized(const Node& node, const ImmutableSceneGraph& snapshot) {
    bool found = false;
    walkSubtree(node, snapshot, [&found](const Node& visited) {
        // Once found, the visitor answers false so nothing more is descended; entries already
        // stacked are still popped, but the short-circuit keeps found true without calling
        // IsVoxelized again.
        found = found || IsVoxelized(visited);
        return !found;
    });
    return found;
}

bool SubtreeIsImported(const Node& node, const ImmutableSceneGraph& snapshot) {
    bool found = false;
    walkSubtree(node, snapshot, [&found](const Node& visited) {
        found = found || IsImported(visited);
        return !found;
    });
    return found;
}

}  // namespace Component
