/*
 * Implements node construction, the child-list edits and the rebase that replays a private copy's
 * log onto a newer committed version of the same node. Each child-list method changes the list and
 * appends one event per change, and rebaseOnImmutable later reads those events in order.
 */
#include "scenegraph/Node.h"

#include <algorithm>

namespace SceneGraph {

// Ids start at 1, so 0 is never issued; 0 serves as "no parent" and ends the ancestor walk in
// MoveNode.
std::atomic<std::uint32_t> Node::nextId_{1};

namespace {

const std::type_index& childEventType() {
    // Child events carry typeid(void) in their type field; the rebase reads only the node id and
    // the index of those events.
    static const std::type_index type(typeid(void));
    return type;
}

// Erases only the first occurrence and does nothing when the child is absent.
void removeFrom(std::vector<NodeId>& list, NodeId child) {
    auto found = std::find(list.begin(), list.end(), child);
    if (found != list.end()) list.erase(found);
}

// Inserting a child keeps the list free of duplicates and the position inside the list: a log
// replayed onto a newer child list may name a child that is already there or a position past a
// list that got shorter meanwhile.
void insertInto(std::vector<NodeId>& list, NodeId child, std::uint64_t index) {
    removeFrom(list, child);
    // For example, index 5 on a list that holds 2 ids after the removal becomes 2, which is an
    // append.
    index = std::min<std::uint64_t>(index, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), child);
}

}  // namespace

Node::Node() : id(issueId()), version(0), parent(0), copiedFromVersion(0) {}

Node::Node(Node&& other) noexcept
    : id(other.id),
      version(other.version),
      components(std::move(other.components)),
      editedComponents(std::move(other.editedComponents)),
      events(std::move(other.events)),
      parent(other.parent),
      children(std::move(other.children)),
      copiedFromVersion(other.copiedFromVersion) {
    // The moved-from node keeps its id but is left with empty containers.
    other.components.clear();
    other.editedComponents.clear();
    other.events.clear();
    other.children.clear();
}

// The duplicate shares the source's component pointers but has no children, parent, log or edited
// types, so its first EditComponent clones a component rather than changing a shared one.
Node::Node(const Node& source, TagCopyCtorNewIdOnlyComponents)
    : id(issueId()), version(0), components(source.components), parent(0), copiedFromVersion(0) {}

// editedComponents starts empty, so components stay shared with the committed node until each is
// first edited.
Node::Node(const Node& source, TagCopyCtorSameIdNoEvents)
    : id(source.id),
      version(source.version),
      components(source.components),
      parent(source.parent),
      children(source.children),
      copiedFromVersion(source.version) {}

Node::~Node() = default;

void Node::addChild(NodeId child) {
    children.push_back(child);
    events.push_back({EventKind::ChildAdded, childEventType(), child, 0});
}

void Node::insertChild(NodeId child, std::uint64_t index) {
    // The clamped index is the one logged, so a replay inserts where this list actually did.
    index = std::min<std::uint64_t>(index, children.size());
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), child);
    events.push_back({EventKind::ChildInserted, childEventType(), child, index});
}

void Node::deleteChild(NodeId child) {
    // The removal is logged even when the child was not listed.
    removeFrom(children, child);
    events.push_back({EventKind::ChildRemoved, childEventType(), child, 0});
}

std::uint64_t Node::moveChild(NodeId child, std::uint64_t index) {
    auto found = std::find(children.begin(), children.end(), child);
    // When the child is absent, position equals the list size.
    std::uint64_t position = static_cast<std::uint64_t>(found - children.begin());
    if (found != children.end()) children.erase(found);
    // A move is logged as a removal plus an insertion at the final index, so a rebase replays it
    // through removeFrom and insertInto.
    events.push_back({EventKind::ChildRemoved, childEventType(), child, 0});
    // The index names a position in the list before the removal: "put the child before the
    // one now standing at index".
    std::uint64_t target = position < index ? index - 1 : index;
    // Example with [a, b, c]: moving a (position 0) to index 2 gives target 1 and [b, a, c];
    // moving c (position 2) to 0 gives target 0 and [c, a, b].
    target = std::min<std::uint64_t>(target, children.size());
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(target), child);
    events.push_back({EventKind::ChildInserted, childEventType(), child, target});
    return target;
}

void Node::rebaseOnImmutable(const Node& newer) {
    // Equal versions mean no commit has touched this node since the copy was taken, so the copy's
    // own lists are kept and only the version is raised.
    if (newer.version == copiedFromVersion) {
        version = newer.version + 1;
        return;
    }
    // Otherwise the newer committed lists are the starting point, and this copy's log is replayed
    // onto them in order.
    ComponentMap mergedComponents = newer.components;
    std::vector<NodeId> mergedChildren = newer.children;
    for (const Event& event : events) {
        switch (event.kind) {
            case EventKind::ComponentEdited: {
                auto own = components.find(event.type);
                // The value taken is this copy's final component, not the one it had when the
                // event was logged. If a later removal dropped it, nothing is copied here and the
                // logged removal erases it.
                if (own != components.end()) mergedComponents[event.type] = own->second;
                break;
            }
            case EventKind::ComponentRemoved:
                mergedComponents.erase(event.type);
                break;
            case EventKind::ChildAdded:
                // ChildAdded appends to the end of the merged list: a newer [a1, a2, x] with y and
                // z added here gives [a1, a2, x, y, z].
                insertInto(mergedChildren, event.nodeId, mergedChildren.size());
                break;
            case EventKind::ChildInserted:
                insertInto(mergedChildren, event.nodeId, event.index);
                break;
            case EventKind::ChildRemoved:
                removeFrom(mergedChildren, event.nodeId);
                break;
        }
    }
    components = std::move(mergedComponents);
    children = std::move(mergedChildren);
    // The parent is kept from this copy. Example: a copy taken at version 4 while another commit
    // has already raised the node to 5 ends at 6.
    version = newer.version + 1;
}

}  // namespace SceneGraph
