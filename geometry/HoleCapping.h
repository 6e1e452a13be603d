// HoleCapping: closes the holes of an open triangle mesh, such as a scan that is open at its base,
// so that it bounds a volume before it is turned into a signed distance field.
//
// Vertices with bit-identical positions count as one (the mesh may be a triangle soup). An edge
// used by exactly one triangle is a boundary edge; boundary edges are chained into closed loops
// and each loop is capped by a fan of triangles around the centroid of its vertices, wound
// against the triangles next to the hole so that the cap faces the same way as the surface.
// Boundary chains that do not close (badly broken meshes) are left open.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Geometry {

class HoleCapping {
public:
    struct Result {
        std::size_t holeCount = 0;
        // Only filled when holes were closed: the input positions followed by one centroid per
        // hole, and the input triangles followed by the caps. The input part is unchanged.
        std::vector<Eigen::Vector3f> positions;
        std::vector<uint32_t> indices;
    };

    // indices: three per triangle into positions. A closed mesh gives holeCount 0 and empty
    // vectors, so the caller keeps using its own mesh.
    static Result Cap(const std::vector<Eigen::Vector3f>& positions,
                      const std::vector<uint32_t>& indices);
};

}  // namespace Geometry
