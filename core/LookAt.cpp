/*
 * Builds a right-handed view matrix from eye, target and up; a direction with no length stays zero
 * instead of being divided by zero.
 */
#include "core/LookAt.h"

#include <Eigen/Geometry>

namespace Core {

namespace {

Eigen::Vector3f NormalisedOrZero(const Eigen::Vector3f& v) {
    const float length = v.norm();
    // Returning v unchanged at zero length keeps NaNs out: target equal to eye gives f = 0, and up
    // parallel to f gives s = 0, so those rows become zero.
    return length > 0.0f ? Eigen::Vector3f(v / length) : v;
}

}  // namespace

Eigen::Matrix4f LookAt(const Eigen::Vector3f& eye, const Eigen::Vector3f& target,
                       const Eigen::Vector3f& up) {
    const Eigen::Vector3f f = NormalisedOrZero(target - eye);
    const Eigen::Vector3f s = NormalisedOrZero(f.cross(up));
    const Eigen::Vector3f u = s.cross(f);
    Eigen::Matrix4f view = Eigen::Matrix4f::Identity();
    view.block<1, 3>(0, 0) = s.transpose();
    view.block<1, 3>(1, 0) = u.transpose();
    view.block<1, 3>(2, 0) = -f.transpose();
    view(0, 3) = -s.dot(eye);
    view(1, 3) = -u.dot(eye);
    view(2, 3) = f.dot(eye);
    return view;
}

}  // namespace Core
