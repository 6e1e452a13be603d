// Raycast: where a ray first meets a simple shape.
//
// The design workspace's 3D view finds the gizmo handle under the mouse by casting a ray from
// the camera through the cursor and asking each handle's shape (boxes for the arrows, tori for
// the rings) for its first hit. Shapes are centred at their local origin; a transform places
// them in the world. Nothing here depends on the scene graph.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

class Intersectable {
public:
    virtual ~Intersectable() = default;

    // Ray parameter t > 0 of the first hit (hit point = origin + t * direction) in the shape's
    // local frame, or -1 when the ray misses. A zero or non-finite direction, and a shape with a
    // zero or non-finite size, always miss.
    virtual float Intersect(const Eigen::Vector3f& origin,
                            const Eigen::Vector3f& direction) const = 0;
};

namespace Raycast {

// Axis-aligned box spanning -halfExtent to +halfExtent on each local axis.
class Box : public Intersectable {
public:
    // Full edge lengths along x, y and z.
    Box(float x, float y, float z);

    // A ray that starts inside the box gets the distance to where it leaves it. Hits within 1e-4
    // of a face's edge count, so a ray grazing an edge is not lost.
    float Intersect(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction) const override;

    Eigen::Vector3f halfExtent;
};

// Ring in the local x-z plane around the local y axis.
class Torus : public Intersectable {
public:
    Torus(float majorRadius, float minorRadius);

    // Solves the ray-torus quartic in double precision with Eigen's polynomial solver.
    float Intersect(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction) const override;

    float majorRadius;
    float minorRadius;
};

// Tests a shape placed in the world by `transform` against a world ray. The direction is taken
// into the shape's frame without normalising, so the parameter is the same along both rays.
// A transform without an inverse misses.
float IntersectTransformed(const Intersectable& shape, const Eigen::Affine3f& transform,
                           const Eigen::Vector3f& origin, const Eigen::Vector3f& direction);

// Gizmo handles are sized by this factor times the depth of the gizmo's centre along the
// camera's viewing direction, so they keep their size on screen.
float GizmoSizePerDepth();

}  // namespace Raycast
