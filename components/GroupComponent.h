// Marks a node that groups others; with isAssembly set the node is an assembly, a user-made
// group of objects that moves, slices and prints as one.
#pragma once

#include "scenegraph/Component.h"

namespace Component {

class GroupComponent : public SceneGraph::ComponentBase<GroupComponent> {
public:
    bool isAssembly = false;
};

}  // namespace Component
