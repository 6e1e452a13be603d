// Visibility of a node and its subtree: a hidden node is left out of views, bounding boxes and
// printing.
#pragma once

#include "scenegraph/Component.h"

namespace Component {

class VisibilityComponent : public SceneGraph::ComponentBase<VisibilityComponent> {
public:
    bool visible = true;
};

}  // namespace Component
