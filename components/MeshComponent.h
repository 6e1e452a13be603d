// The triangles of one mesh part of a model, in the model's coordinates. The mesh is shared
// between node versions and never changed in place: an edit installs a new mesh.
#pragma once

#include <memory>

#include "scenegraph/Component.h"

namespace Geometry {
class Mesh;
}

namespace Component {

class MeshComponent : public SceneGraph::ComponentBase<MeshComponent> {
public:
    std::shared_ptr<Geometry::Mesh> mesh;
};

}  // namespace Component
