/*
 * Groups sibling objects into a new assembly node, dissolves an assembly back into its parent, and
 * rebuilds texture images below a model. Each function reads structure and child order from the
 * snapshot and makes every change through the edit, so positions within the parent are those from
 * before the edit began. Assembling and disassembling keep objects in place by pairing each move
 * with a compensating transform. The assembly's origin offset is subtracted from its children, and
 * an assembly's matrix is folded into each freed child. Texture refresh walks down from a model
 * with an explicit stack.
 */
#include "components/Assembling.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "core/BitmapUtils.h"

namespace Component {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

namespace {

// The child's position in the parent's list, or the list's length when it is absent: children [4,
// 7, 9] and child 9 give 2.
std::uint64_t childIndex(const Node& parent, NodeId child) {
    const auto& children = parent.Children();
    return static_cast<std::uint64_t>(std::find(children.begin(), children.end(), child) -
                                      children.begin());
}

// Every id must be a distinct model or assembly child of the parent, or the edit would move
// unrelated nodes (or the same node twice) into the new assembly.
bool isValidSelection(const std::vector<NodeId>& selected, const Node& parent,
                      const ImmutableSceneGraph& snapshot) {
    if (selected.empty()) return false;
    std::unordered_set<NodeId> seen;
    for (NodeId id : selected) {
        const Node* node = snapshot.NodeById(id);
        // insert reports false for an id already seen, which rejects a repeated id.
        if (node == nullptr || node->Parent() != parent.Id() || !IsModelOrAssembly(*node) ||
            !seen.insert(id).second) {
            return false;
        }
    }
    return true;
}

bool neutralSettings(const TextureComponent& texture) {
    // A NaN compares unequal and so counts as an adjustment.
    return texture.brightness == 0.0f && texture.contrast == 1.0f && texture.saturation == 1.0f;
}

}  // namespace

NodeId AssembleNodes(const std::vector<NodeId>& selected, NodeId parentId, std::string_view name,
                     const ImmutableSceneGraph& snapshot, MutableSceneGraph& edit) {
    const Node* parent = snapshot.NodeById(parentId);
    // All checks happen before the first change, which is what leaves the edit untouched on
    // failure.
    if (parent == nullptr || !isValidSelection(selected, *parent, snapshot)) return 0;

    Node& assembly = edit.AddNode(Node(), parentId);
    const NodeId assemblyId = assembly.Id();
    AssemblyComponentSet set = AddAssemblyComponents(assembly);
    EditVoxelGridsComponent(assembly);
    set.name->name = std::string(name);
    // Starts true and stays true only while every selected node has a box inside the tray; a node
    // without a box makes it false.
    set.bbox->isInTrayBounds = true;

    std::uint64_t minIndex = std::numeric_limits<std::uint64_t>::max();
    for (NodeId id : selected) {
        // Indices come from the parent as it stands in the snapshot, before any move.
        minIndex = std::min(minIndex, childIndex(*parent, id));
        const Node& node = edit.EditNode(id);
        if (const auto* own = node.GetComponent<BBoxComponent>()) {
            set.bbox->box.Extend(own->box);
            set.bbox->isInTrayBounds = set.bbox->isInTrayBounds && own->isInTrayBounds;
        } else {
            set.bbox->isInTrayBounds = false;
        }
        // Appending at the current child count keeps the selection order inside the assembly.
        edit.MoveNode(id, assemblyId, assembly.ChildrenCount());
    }

    const Box& box = set.bbox->box;
    const Eigen::Affine3f parentWorld = WorldTransform(parent, snapshot);
    // The centre of the union box minus only the translation of the parent's world transform. Box
    // (0,0,0)-(20,10,4) and parent translation (5,0,0) give (5,5,2). The children shift by the
    // opposite, so their world placement holds.
    const Eigen::Vector3f centre =
        (box.max - box.min) * 0.5f + box.min - Eigen::Vector3f(parentWorld.translation());
    TransformHandler(assembly).SetPosition(centre);
    for (NodeId child : assembly.Children())
        TransformHandler(edit.EditNode(child)).Translate(-centre);

    // The assembly was added last; this move puts it where the first selected node stood. Children
    // [a, b, c, d] with [c, b] selected end as [a, assembly, d].
    edit.MoveNode(assemblyId, parentId, minIndex);
    return assemblyId;
}

void DisassembleNode(NodeId assemblyId, const ImmutableSceneGraph& snapshot,
                     MutableSceneGraph& edit) {
    const Node* assembly = snapshot.NodeById(assemblyId);
    if (assembly == nullptr || !IsAssembly(*assembly)) return;
    const Node* parent = snapshot.NodeById(assembly->Parent());
    if (parent == nullptr) return;

    // Freed children fill the assembly's slot in order, starting at its index: [a, asm, d] with
    // asm holding [x, y] ends as [a, x, y, d].
    std::uint64_t index = childIndex(*parent, assemblyId);
    const auto* own = assembly->GetComponent<TransformComponent>();
    // Prefixing the assembly's local matrix to each child's keeps the child's placement relative
    // to the parent unchanged.
    const Eigen::Affine3f local = own ? own->matrix : Eigen::Affine3f::Identity();
    // Iterates the snapshot's child list, so the moves made through the edit do not alter the
    // loop.
    for (NodeId childId : assembly->Children()) {
        Node& child = edit.EditNode(childId);
        const auto* transform = child.GetComponent<TransformComponent>();
        const Eigen::Affine3f childMatrix =
            transform ? transform->matrix : Eigen::Affine3f::Identity();
        TransformHandler(child).SetTransform(local * childMatrix);
        edit.MoveNode(childId, parent->Id(), index);
        ++index;
    }
    edit.DeleteNode(assemblyId);
}

void RefreshTextures(NodeId nodeId, const ImmutableSceneGraph& snapshot, MutableSceneGraph& edit) {
    // Depth-first with an explicit stack. Children are pushed in reverse, so they are visited in
    // list order.
    std::vector<NodeId> stack;
    stack.reserve(16);
    stack.push_back(nodeId);
    while (!stack.empty()) {
        const NodeId id = stack.back();
        stack.pop_back();
        Node& node = edit.EditNode(id);
        if (IsModel(node)) {
            InvalidateVoxelGrids(node, snapshot, edit);
            // The children are read again through the edit after InvalidateVoxelGrids, which is
            // handed the edit too, and copied before pushing. Only models are descended into.
            const std::vector<NodeId> children = edit.EditNode(id).Children();
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                stack.push_back(*child);
            }
        } else if (node.HasComponent<TextureComponent>()) {
            TextureComponent& texture = node.EditComponent<TextureComponent>();
            // With a source and non-neutral settings, a copy of the source is adjusted so the
            // source itself stays unchanged. Otherwise adjusted shares the source pointer, which
            // is empty when there is no source.
            if (texture.source && !neutralSettings(texture)) {
                auto adjusted = std::make_shared<TextureComponent::Image>(*texture.source);
                Core::BitmapUtils::ApplyBrightnessContrastSaturation(
                    *adjusted, texture.brightness, texture.contrast, texture.saturation);
                texture.adjusted = std::move(adjusted);
            } else {
                texture.adjusted = texture.source;
            }
        }
    }
}

}  // namespace Component
