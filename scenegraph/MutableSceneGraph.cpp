/*
 * Implements the edit layer of a scene graph. Every lookup checks the edit's own map first, where
 * a null entry means the node was deleted, and only then falls back to the snapshot's map, which
 * is never written. Structural changes first take private copies of the nodes they touch through
 * EditNode. The child-list methods of Node then log each change so that a later rebase can replay
 * it. The destructor and move assignment hand the snapshot's map to DeferredRelease instead of
 * dropping it on this thread.
 */
#include "scenegraph/MutableSceneGraph.h"

#include <utility>
#include <vector>

#include "scenegraph/DeferredRelease.h"

namespace SceneGraph {

MutableSceneGraph::MutableSceneGraph(std::shared_ptr<const NodeMap> base, NodeId rootId,
                                     std::uint32_t version)
    : base(std::move(base)), rootId(rootId), version(version) {}

// The moved-from edit is left with no base and an empty edit map, so its destructor has no nodes
// to drop.
MutableSceneGraph::MutableSceneGraph(MutableSceneGraph&& other) noexcept
    : base(std::move(other.base)),
      edits(std::move(other.edits)),
      rootId(other.rootId),
      version(other.version) {
    other.edits.clear();
}

MutableSceneGraph& MutableSceneGraph::operator=(MutableSceneGraph&& other) noexcept {
    if (this != &other) {
        // The map this edit was layered on goes to DeferredRelease before the other edit's map is
        // taken over.
        DeferredRelease::Release(std::move(base));
        base = std::move(other.base);
        edits = std::move(other.edits);
        other.edits.clear();
        rootId = other.rootId;
        version = other.version;
    }
    return *this;
}

MutableSceneGraph::~MutableSceneGraph() {
    // The private nodes are dropped here first; the snapshot's map is then handed to
    // DeferredRelease.
    edits.clear();
    DeferredRelease::Release(std::move(base));
}

const Node* MutableSceneGraph::baseNode(NodeId id) const {
    // A moved-from edit has no base, and every id then counts as unknown to the snapshot.
    if (!base) return nullptr;
    auto found = base->find(id);
    return found == base->end() ? nullptr : found->second.get();
}

// An entry in the edit wins even when it is null, so a node deleted here is never found again in
// the snapshot.
const Node* MutableSceneGraph::currentNode(NodeId id) const {
    auto edited = edits.find(id);
    if (edited != edits.end()) return edited->second.get();
    return baseNode(id);
}

const Node& MutableSceneGraph::findNode(NodeId id) const { return *currentNode(id); }

// Returns the existing private copy if there is one. Otherwise it clones the committed node with
// the same id, version, parent, children and shared component pointers, an empty log, and the
// source's version kept for the rebase. The reference stays usable while the entry stays, because
// the node lives behind a shared pointer and a rehash moves only the pointer.
Node& MutableSceneGraph::EditNode(NodeId id) {
    auto edited = edits.find(id);
    if (edited != edits.end()) {
        // A null entry marks a node deleted in this edit.
        if (!edited->second) throw InvalidOperationException("Attempting to edit deleted node");
        return *edited->second;
    }
    const Node* committed = baseNode(id);
    if (committed == nullptr)
        throw InvalidOperationException("Attempting to edit non-existing node");
    std::shared_ptr<Node> copy(new Node(*committed, Node::TagCopyCtorSameIdNoEvents{}));
    Node& result = *copy;
    edits[id] = std::move(copy);
    return result;
}

Node& MutableSceneGraph::AddNode(Node&& node, NodeId parentId) {
    node.parent = parentId;
    NodeId id = node.id;
    auto edited = edits.find(id);
    // A null entry (an id deleted in this edit) does not block the add here; a committed id is
    // still refused by the next check.
    if (edited != edits.end() && edited->second) {
        throw InvalidOperationException("Attempting to add already edited node");
    }
    if (baseNode(id) != nullptr) {
        throw InvalidOperationException("Attempting to add already existing node");
    }
    // The parent is made editable before the node is stored, so that an add under a missing or
    // deleted parent leaves nothing behind.
    Node& parent = EditNode(parentId);
    auto stored = std::make_shared<Node>(std::move(node));
    Node& result = *stored;
    edits[id] = std::move(stored);
    // addChild appends the id and logs ChildAdded on the parent's private copy; that event is what
    // a rebase replays onto a newer parent.
    parent.addChild(id);
    return result;
}

// Without a parent, the node goes under this edit's root.
Node& MutableSceneGraph::AddNode(Node&& node) { return AddNode(std::move(node), rootId); }

void MutableSceneGraph::DeleteNode(NodeId id) {
    if (id == rootId) throw InvalidOperationException("Attempting to delete root node");
    // keep holds the edit's own node alive, because deleteSubtree overwrites its entry with null
    // while the node's children are still being walked.
    std::shared_ptr<Node> keep;
    const Node* node = nullptr;
    auto edited = edits.find(id);
    if (edited != edits.end()) {
        if (!edited->second) {
            throw InvalidOperationException("Attempting to delete already deleted node");
        }
        keep = edited->second;
        node = keep.get();
    } else {
        node = baseNode(id);
        if (node == nullptr) {
            throw InvalidOperationException("Attempting to delete non-existing node");
        }
    }
    // The parent is made editable before anything is marked deleted, so a missing or deleted
    // parent throws with the edit unchanged.
    Node& parent = EditNode(node->Parent());
    deleteSubtree(*node);
    parent.deleteChild(id);
}

// Depth-first, marks every descendant and then the node itself with a null entry. Children already
// in the edit are overwritten, committed children not yet in the edit are added as null, and ids
// found in neither map are skipped.
void MutableSceneGraph::deleteSubtree(const Node& node) {
    for (NodeId child : node.Children()) {
        auto edited = edits.find(child);
        if (edited != edits.end()) {
            if (edited->second) {
                // Copying the pointer, rather than reading through the iterator later, keeps the
                // child alive and stays valid when inserts during the recursion rehash the map.
                std::shared_ptr<Node> keep = edited->second;
                deleteSubtree(*keep);
            }
            edits[child] = nullptr;
        } else if (const Node* committed = baseNode(child)) {
            deleteSubtree(*committed);
            edits.emplace(child, nullptr);
        }
    }
    edits[node.Id()] = nullptr;
}

std::uint64_t MutableSceneGraph::MoveNode(NodeId id, NodeId newParentId, std::uint64_t index) {
    Node& node = EditNode(id);
    Node& newParent = EditNode(newParentId);
    // A node moved below itself would cut its subtree off the tree and make every walk loop.
    for (const Node* ancestor = &newParent; ancestor != nullptr;
         ancestor = ancestor->Parent() == 0 ? nullptr : currentNode(ancestor->Parent())) {
        // The walk starts at the new parent itself and climbs through current parents until a
        // parent id of 0. Moving a under a11 visits a11, a1 and then a, and moving the root
        // anywhere reaches the root.
        if (ancestor->Id() == id) {
            throw InvalidOperationException("Attempting to move node into its own subtree");
        }
    }
    Node& oldParent = EditNode(node.Parent());
    // For the old parent the count includes the node itself, so with [a, b, c] an index of 3 is
    // accepted and 4 refused; for another parent, an index equal to the count appends.
    if (index > newParent.ChildrenCount()) {
        throw InvalidOperationException("Attempting to move node beyond the end of the child list");
    }
    // Within one parent, moveChild reads the index as a position before the removal and returns
    // where the node ended up.
    if (oldParent.Id() == newParentId) return oldParent.moveChild(id, index);
    oldParent.deleteChild(id);
    // Across parents, the node's private copy gets its new parent and the index is used as given,
    // since it is already known to be in range.
    node.parent = newParentId;
    newParent.insertChild(id, index);
    return index;
}

Node& MutableSceneGraph::DuplicateNode(NodeId sourceId, NodeId parentId) {
    auto edited = edits.find(sourceId);
    // Deleted ids are checked first so they get their own message; an id found in neither map
    // fails the next check.
    if (edited != edits.end() && !edited->second) {
        throw InvalidOperationException("Attempting to duplicate deleted node");
    }
    if (currentNode(sourceId) == nullptr) {
        throw InvalidOperationException("Attempting to duplicate non-existing node");
    }
    return duplicateSubtree(sourceId, parentId);
}

// The copy goes under the root, not under the source's parent.
Node& MutableSceneGraph::DuplicateNode(NodeId sourceId) { return DuplicateNode(sourceId, rootId); }

// Walks the source subtree depth-first with an explicit stack of (source id, parent for its copy)
// pairs. AddNode gives each copy a new id and links it under its parent's copy. Once all copies
// exist, components that ask for a deep copy are cloned and their node ids rewritten through
// idMap. For example, a link from a to its child a2 becomes a link to a2's copy.
Node& MutableSceneGraph::duplicateSubtree(NodeId sourceId, NodeId parentId) {
    std::vector<std::pair<NodeId, NodeId>> work{{sourceId, parentId}};
    NodeIdMap idMap;
    std::vector<Node*> created;
    Node* firstCopy = nullptr;
    while (!work.empty()) {
        auto [oldId, newParentId] = work.back();
        work.pop_back();
        // A subtree duplicated into itself must not copy its own copy.
        if (firstCopy != nullptr && oldId == firstCopy->Id()) continue;
        const Node* source = currentNode(oldId);
        // An id that is gone, whether deleted in this edit or unknown, is skipped together with
        // its subtree.
        if (source == nullptr) continue;
        // Hold the source: adding the copy may replace the edit's entry for its parent.
        std::shared_ptr<const Node> keep;
        if (auto entry = edits.find(oldId); entry != edits.end()) keep = entry->second;
        // The copy shares the source's component pointers and starts with no children; its
        // children are appended as their own copies are added.
        Node& copy = AddNode(Node(*source, Node::TagCopyCtorNewIdOnlyComponents{}), newParentId);
        if (firstCopy == nullptr) firstCopy = &copy;
        created.push_back(&copy);
        idMap.emplace(oldId, copy.Id());
        const auto& children = source->Children();
        // Children are pushed in reverse so the stack pops them in their original order. For a
        // with [a1, a2], a1's copy is added first, and both appear in that order under a's copy.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            work.emplace_back(*child, copy.Id());
        }
    }
    // Deep copies wait until every copy exists, so idMap covers the whole subtree before any
    // remap.
    for (Node* copy : created) {
        for (auto& [type, component] : copy->components) {
            if (component && component->deepCopyOnNodeDuplicateRequired()) {
                std::shared_ptr<Component> clone(component->cloneImpl());
                clone->remapNodeIds(idMap);
                component = std::move(clone);
            }
        }
    }
    // firstCopy is the source's own copy: the first pair popped is the source, and DuplicateNode
    // has checked that it exists.
    return *firstCopy;
}

}  // namespace SceneGraph
