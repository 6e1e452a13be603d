// A design object's merged triangles as a renderer mesh, with the dielectric boundary and the
// interior medium taken from its properties.
#pragma once

#include "pathtracer/Render.h"

namespace Geometry {
class ModelMergedGeometry;
}

namespace MitsubaWrapper {

class MeshConverter : public pathtracer::Mesh {
public:
    MeshConverter(const Geometry::ModelMergedGeometry& geometry, const pathtracer::Properties& properties);
    ~MeshConverter() override = default;
};

}  // namespace MitsubaWrapper
