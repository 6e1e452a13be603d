// The UTF-8 name of a node, shown in the scene tree and in messages.
#pragma once

#include <string>

#include "scenegraph/Component.h"

namespace Component {

class NameComponent : public SceneGraph::ComponentBase<NameComponent> {
public:
    std::string name;
};

}  // namespace Component
