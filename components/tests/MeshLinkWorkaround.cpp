// geometry/Mesh.cpp takes the cross product of two vector differences without including
// <Eigen/Geometry>, which defines it, so that object file leaves the instantiation to others.
// Provide it here until the geometry library includes the header itself.
#include <Eigen/Geometry>

Eigen::Vector3f meshLinkWorkaroundCross(const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                                        const Eigen::Vector3f& c) {
    return (b - a).cross(c - a);
}
