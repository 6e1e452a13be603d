// Base of every node component: a typed piece of data a scene node carries (name, transform,
// mesh, material ratios, voxel grids, ...). Components are shared between node versions and
// cloned on first edit; the mutable graph drives cloning and subtree duplication through the
// private hooks below. Sits at the bottom of the document model: everything that reads or edits
// the scene reaches its data through these objects.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace SceneGraph {

using NodeId = std::uint32_t;
using NodeIdMap = std::unordered_map<std::uint32_t, std::uint32_t>;

class Node;
class MutableSceneGraph;

class Component {
public:
    virtual ~Component() = default;

    std::unique_ptr<Component> Clone() const { return std::unique_ptr<Component>(cloneImpl()); }

protected:
    Component() = default;
    Component(const Component&) = default;
    Component(Component&&) = default;
    Component& operator=(const Component&) = default;
    Component& operator=(Component&&) = default;

private:
    friend class Node;
    friend class MutableSceneGraph;

    virtual Component* cloneImpl() const = 0;
    // A component that stores node ids which must follow a duplicated subtree answers true; it
    // is then cloned for the copy and handed the old-to-new id map.
    virtual bool deepCopyOnNodeDuplicateRequired() const { return false; }
    virtual void remapNodeIds(const NodeIdMap& /*oldToNew*/) {}
};

// Every concrete component T derives from ComponentBase<T>, which clones by copy construction.
template <class T>
class ComponentBase : public Component {
public:
    std::unique_ptr<T> Clone() const {
        return std::unique_ptr<T>(new T(static_cast<const T&>(*this)));
    }

protected:
    ComponentBase() = default;
    ComponentBase(const ComponentBase&) = default;
    ComponentBase(ComponentBase&&) = default;
    ComponentBase& operator=(const ComponentBase&) = default;
    ComponentBase& operator=(ComponentBase&&) = default;

private:
    Component* cloneImpl() const override { return new T(static_cast<const T&>(*this)); }
};

}  // namespace SceneGraph
