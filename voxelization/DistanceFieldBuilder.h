// Signed distance fields of a closed triangle mesh on a voxel lattice, built directly.
//
// Inside and outside come from the mesh's orientation: along every column of voxels, the
// triangles crossed above a voxel centre are counted with +1 where they face up and -1 where they
// face down, and a voxel is inside where that winding number is not 0. An inward-facing surface
// inside another one therefore encloses an empty cavity, and overlapping closed parts stay
// solid. Near the surface, values are exact point-to-triangle distances. Only the band that is
// asked for is built; the grid's background and its inactive values are those of the full band,
// so the result reads like a level set of the full width whose band was cut back.
//
// Used by the constant-grids job; not meant for meshes that are not closed (their holes are
// capped first).
#pragma once

#include <openvdb/util/NullInterrupter.h>

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "voxelization/GridTypes.h"

namespace Voxelization {

struct DistanceFieldBands {
    // Full band widths in voxels: the background is exterior times the voxel size, inactive
    // values inside are minus interior times the voxel size.
    float exterior = 3.0f;
    float interior = 3.0f;
    // How far the band is built, in voxels, at most the full widths: voxels closer to the
    // surface than this are active.
    float builtExterior = 3.0f;
    float builtInterior = 3.0f;
};

// points: vertices in the index space of transform (voxel centres at whole coordinates).
// indices: three per triangle, consistently oriented (counter-clockwise seen from outside).
// Values are index-space distances times the transform's x voxel size, negative inside, as the
// volume library's mesh-to-volume conversion gives them. The interrupter receives percentages
// from pool threads; when it answers true the build stops and returns what it has.
openvdb::FloatGrid::Ptr BuildDistanceField(const std::vector<openvdb::Vec3s>& points,
                                           const std::vector<std::uint32_t>& indices,
                                           const openvdb::math::Transform& transform,
                                           const DistanceFieldBands& bands,
                                           openvdb::util::NullInterrupter& interrupter);

// Where the field of BuildDistanceField with the same arguments is at or below 0, as a mask: the
// same active voxels and tiles, each voxel and tile true where that value is not above 0. For
// readers of the inside only, at a fraction of the field's memory.
openvdb::BoolGrid::Ptr BuildInsideMask(const std::vector<openvdb::Vec3s>& points,
                                       const std::vector<std::uint32_t>& indices,
                                       const openvdb::math::Transform& transform,
                                       const DistanceFieldBands& bands,
                                       openvdb::util::NullInterrupter& interrupter);

// The same mask made from a field: topology and transform copied, values at or below 0 true.
openvdb::BoolGrid::Ptr InsideMask(const openvdb::FloatGrid& field);

// The triangles with each connected surface turned consistently: triangles joined by an edge
// that exactly two of them share (vertices with bit-identical positions count as one) must run
// along it in opposite directions. Each surface keeps the orientation of the larger part of its
// area, so a surface with a few flipped triangles gets them turned back, while a surface that is
// wholly inward-facing (a cavity) stays so.
std::vector<std::uint32_t> OrientTriangles(const std::vector<Eigen::Vector3f>& positions,
                                           const std::vector<std::uint32_t>& indices);

}  // namespace Voxelization
