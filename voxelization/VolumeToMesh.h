// The zero surface (or any isosurface) of a distance field as a triangle mesh, in the grid's
// world space: used where slices made elsewhere need a surface again.
#pragma once

#include "geometry/Mesh.h"
#include "voxelization/GridTypes.h"

namespace Voxelization {

// The volume library's meshing without adaptivity, disoriented triangles relaxed; quads become
// two triangles each, and every triangle turns to wind counter-clockwise about the outward
// normal of a level set (negative inside).
Geometry::Mesh ConvertVolumeToMesh(const openvdb::FloatGrid& grid, float isovalue);

}  // namespace Voxelization
