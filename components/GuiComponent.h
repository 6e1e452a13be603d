// What the user interface keeps on a node it shows: whether the node is selected (the focused
// node of the scene explorer, the current stop of the material editor) and whether it is frozen
// against editing. Every model node carries one; the viewport reads the selection from it.
#pragma once

#include "scenegraph/Component.h"

namespace Gui {

class GuiComponent : public SceneGraph::ComponentBase<GuiComponent> {
public:
    bool selected = false;
    bool frozen = false;
};

}  // namespace Gui
