// One node of the document tree: an id that stays the same in every version, a version, the
// components it carries (at most one per component type) and its place in the tree. Nodes in a
// snapshot are never modified: an edit works on a private copy that shares the components until
// each is first edited, and logs what it changed so that a commit can replay the change onto a
// newer committed version of the node (rebaseOnImmutable).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scenegraph/Component.h"

namespace SceneGraph {

class Node {
public:
    using ComponentType = std::type_index;
    using ComponentMap = std::unordered_map<ComponentType, std::shared_ptr<Component>>;

    enum class EventKind : std::int32_t {
        ComponentEdited = 0,
        ComponentRemoved = 1,
        ChildAdded = 2,
        ChildInserted = 3,
        ChildRemoved = 4,
    };

    struct Event {
        EventKind kind;
        ComponentType type;
        NodeId nodeId;
        std::uint64_t index;
    };

    struct TagCopyCtorNewIdOnlyComponents {};
    struct TagCopyCtorSameIdNoEvents {};

    Node();
    Node(Node&& other) noexcept;
    Node& operator=(Node&&) = delete;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    NodeId Id() const { return id; }
    std::uint32_t Version() const { return version; }
    NodeId Parent() const { return parent; }
    const std::vector<NodeId>& Children() const { return children; }
    std::uint64_t ChildrenCount() const { return children.size(); }
    std::uint64_t ComponentCount() const { return components.size(); }
    // The edit log of this copy; empty in every committed node.
    const std::vector<Event>& Events() const { return events; }

    template <class T>
    std::pair<ComponentMap::const_iterator, ComponentType> FindComponent() const {
        ComponentType type(typeid(T));
        return {components.find(type), type};
    }

    template <class T>
    const T* GetComponent() const {
        auto found = components.find(ComponentType(typeid(T)));
        return found == components.end() ? nullptr : static_cast<const T*>(found->second.get());
    }

    template <class T>
    bool HasComponent() const {
        return GetComponent<T>() != nullptr;
    }

    // Only on a private copy held by a mutable graph or on a fresh node: the first call per type
    // clones the shared component (or creates a default one); later calls return the same object.
    template <class T>
    T& EditComponent() {
        ComponentType type(typeid(T));
        auto found = components.find(type);
        if (found != components.end() && found->second && editedComponents.count(type) != 0) {
            return static_cast<T&>(*found->second);
        }
        std::shared_ptr<T> fresh;
        if (found == components.end() || !found->second) {
            fresh = std::make_shared<T>();
        } else {
            fresh.reset(static_cast<T*>(found->second->cloneImpl()));
        }
        T& result = *fresh;
        components[type] = std::move(fresh);
        editedComponents.insert(type);
        events.push_back({EventKind::ComponentEdited, type, 0, 0});
        return result;
    }

    template <class T>
    T& SetComponent(T&& value) {
        ComponentType type(typeid(T));
        auto fresh = std::make_shared<T>(std::move(value));
        T& result = *fresh;
        components[type] = std::move(fresh);
        editedComponents.insert(type);
        events.push_back({EventKind::ComponentEdited, type, 0, 0});
        return result;
    }

    template <class T>
    void RemoveComponent() {
        ComponentType type(typeid(T));
        bool wasEdited = editedComponents.erase(type) != 0;
        auto found = components.find(type);
        if (found != components.end()) {
            components.erase(found);
            events.push_back({EventKind::ComponentRemoved, type, 0, 0});
        } else if (wasEdited) {
            events.push_back({EventKind::ComponentRemoved, type, 0, 0});
        }
    }

private:
    friend class MutableSceneGraph;
    friend class MasterSceneGraph;

    Node(const Node& source, TagCopyCtorNewIdOnlyComponents);
    Node(const Node& source, TagCopyCtorSameIdNoEvents);

    void addChild(NodeId child);
    void insertChild(NodeId child, std::uint64_t index);
    void deleteChild(NodeId child);
    std::uint64_t moveChild(NodeId child, std::uint64_t index);
    void rebaseOnImmutable(const Node& newer);

    static NodeId issueId() { return nextId_.fetch_add(1); }

    static std::atomic<std::uint32_t> nextId_;

    NodeId id;
    std::uint32_t version;
    ComponentMap components;
    std::unordered_set<ComponentType> editedComponents;
    std::vector<Event> events;
    NodeId parent;
    std::vector<NodeId> children;
    // The committed version this private copy was taken from. The rebase compares against it,
    // not against `version`, which the rebase itself raises: a commit that has to retry must
    // still see a newer commit of this node as a change.
    std::uint32_t copiedFromVersion;
};

}  // namespace SceneGraph
