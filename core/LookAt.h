// The look-at view matrix shared by the viewport cameras and the preview's camera records.
#pragma once

#include <Eigen/Core>

namespace Core {

// Right-handed view matrix looking down -z: f = normalise(target - eye), s = normalise(f x up),
// u = s x f; rows (s, -s.eye), (u, -u.eye), (-f, f.eye), (0, 0, 0, 1). A zero-length vector is
// left unnormalised.
Eigen::Matrix4f LookAt(const Eigen::Vector3f& eye, const Eigen::Vector3f& target,
                       const Eigen::Vector3f& up);

}  // namespace Core
