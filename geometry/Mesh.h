// Mesh: the triangle mesh of the document.
//
// Models loaded from files, models read from projects and surfaces rebuilt from imported slice
// stacks all end up as a Mesh held by the mesh component of a mesh-part node. Positions are
// always millimetres; `unit` only records how the source numbers were read. A mesh reachable
// from a scene-graph snapshot is never changed in place: edits work on a copy.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/BoundingBox.h"
#include "geometry/GeometryBase.h"

namespace Geometry {

class Mesh : public GeometryBase {
public:
    Mesh() = default;
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;
    Mesh(Mesh&&) = default;
    Mesh& operator=(Mesh&&) = default;

    // Builds a mesh from the output of the level-set-to-mesh conversion. Triangles are stored
    // with their second and third index swapped and every quad becomes two triangles, so that
    // front faces wind counter-clockwise about the outward normal.
    Mesh(const std::vector<Eigen::Vector3f>& points,
         const std::vector<std::array<uint32_t, 3>>& inputTriangles,
         const std::vector<std::array<uint32_t, 4>>& quads);

    ~Mesh() override;

    void MirrorAlong(Base::Axis axis) override;
    void ConvertLengthUnit(Base::LengthUnitType from, Base::LengthUnitType to) override;

    void UpdateBoundingBox();

    // One unit normal per vertex: the normalised sum of the unit normals of the triangles that
    // use it (not area-weighted). Vertices of no or only degenerate triangles get (0, 0, 0).
    void ComputeVertexNormals();

    std::string name;
    std::vector<Eigen::Vector3f> positions;
    std::vector<Eigen::Vector3f> normals;
    std::vector<Eigen::Vector2f> texCoords;
    std::vector<uint32_t> triangles;
    Base::BoundingBox<float, 3> boundingBox;
};

}  // namespace Geometry
