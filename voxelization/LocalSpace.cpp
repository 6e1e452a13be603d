/*
 * Computes a per-axis margin of at least 3 mm rounded up to whole voxels, and the offset of half a
 * box's extent plus that margin.
 */
#include "voxelization/LocalSpace.h"

#include <cmath>

namespace Voxelization {

Eigen::Vector3f LocalSpaceMargin(const Eigen::Vector3f& voxelSize) {
    Eigen::Vector3f margin;
    for (int axis = 0; axis < 3; ++axis) {
        // With a voxel of 0.042 mm: 3 / 0.042 = 71.43, rounded up to 72 voxels, a margin of 3.024
        // mm.
        margin[axis] = std::ceil(3.0f / voxelSize[axis]) * voxelSize[axis];
    }
    return margin;
}

Eigen::Vector3f LocalSpaceOffsetOfBox(const Base::BoundingBox<float, 3>& box,
                                      const Eigen::Vector3f& voxelSize) {
    const Eigen::Vector3f margin = LocalSpaceMargin(voxelSize);
    Eigen::Vector3f offset;
    for (int axis = 0; axis < 3; ++axis) {
        offset[axis] = (box.max[axis] - box.min[axis]) * 0.5f + margin[axis];
    }
    return offset;
}

}  // namespace Voxelization
