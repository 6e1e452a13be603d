// Small components for exercising the scene graph without the program's real ones.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scenegraph/Component.h"

namespace SceneGraphTest {

struct Label : SceneGraph::ComponentBase<Label> {
    std::string text;
};

template <int Slot>
struct Counter : SceneGraph::ComponentBase<Counter<Slot>> {
    int value = 0;
};

// Node ids that must follow a duplicated subtree.
struct Links : SceneGraph::ComponentBase<Links> {
    std::vector<std::uint32_t> ids;

private:
    bool deepCopyOnNodeDuplicateRequired() const override { return true; }
    void remapNodeIds(const SceneGraph::NodeIdMap& oldToNew) override {
        for (auto& id : ids) {
            auto found = oldToNew.find(id);
            if (found != oldToNew.end()) id = found->second;
        }
    }
};

// Calls a hook when destroyed: shows where and when a component really goes.
struct Sentinel : SceneGraph::ComponentBase<Sentinel> {
    std::function<void()> onDestroy;
    ~Sentinel() override {
        if (onDestroy) onDestroy();
    }
};

}  // namespace SceneGraphTest
