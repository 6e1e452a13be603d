// The local space of a sliced object: world axes in millimetres, the object's origin placed at
// half its bounding-box extent plus a margin of at least 3 mm, rounded up to whole print voxels,
// on every axis. An object whose box is centred on its origin then starts, margin included, at
// the local origin, where index (0, 0, 0) of all its grids lies.
#pragma once

#include <Eigen/Core>

#include "base/BoundingBox.h"

namespace Voxelization {

// Per axis: ceil(3 / voxel size) voxels.
Eigen::Vector3f LocalSpaceMargin(const Eigen::Vector3f& voxelSize);

// Per axis: (max - min) / 2 + the margin.
Eigen::Vector3f LocalSpaceOffsetOfBox(const Base::BoundingBox<float, 3>& box,
                                      const Eigen::Vector3f& voxelSize);

}  // namespace Voxelization
