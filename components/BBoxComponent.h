// World-space bounds of a model or assembly (millimetres, the tray's frame) and whether they lie
// inside the printer's build volume. A cache kept current by the bounding-box functions after
// every change of placement or shape.
#pragma once

#include "base/BoundingBox.h"
#include "scenegraph/Component.h"

namespace Component {

class BBoxComponent : public SceneGraph::ComponentBase<BBoxComponent> {
public:
    Base::BoundingBox<float, 3> box;
    bool isInTrayBounds = false;
};

}  // namespace Component
