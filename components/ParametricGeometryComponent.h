// A parametric shape carried by a node, such as the plane of a material-gradient stop. Shared
// between node versions like a mesh.
#pragma once

#include <memory>

#include "scenegraph/Component.h"

namespace Geometry {
class ParametricGeometry;
}

namespace Component {

class ParametricGeometryComponent : public SceneGraph::ComponentBase<ParametricGeometryComponent> {
public:
    std::shared_ptr<Geometry::ParametricGeometry> geometry;
};

}  // namespace Component
