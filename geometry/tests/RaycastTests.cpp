/*
 * Table-driven checks of the ray tests for boxes and tori: each returns the ray parameter of the
 * first hit at or after the origin, or exactly -1 for a miss, including rays and shapes with zero,
 * NaN or infinite values. Every case in the first table is also run through
 * Raycast::IntersectTransformed with the identity, and that result must match. The second table
 * places shapes by rotation, translation, scaling and a singular matrix, and checks that t stays
 * in units of the world ray's own direction. A final test pins the gizmo size constant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "geometry/Raycast.h"

namespace {

using Eigen::Vector3f;

// A negative expected value marks a miss, which is compared exactly to -1; any other value allows
// a tolerance of 1e-4.
struct Case {
    std::string name;
    std::shared_ptr<Intersectable> shape;
    Vector3f origin;
    Vector3f direction;
    float expected;
};

// The box arguments are full extents, so box(2,2,2) spans -1 to 1 on each axis.
std::shared_ptr<Intersectable> box(float x, float y, float z) {
    return std::make_shared<Raycast::Box>(x, y, z);
}
// A ring of the given major radius around the y axis, with a tube of the given minor radius.
std::shared_ptr<Intersectable> torus(float major, float minor) {
    return std::make_shared<Raycast::Torus>(major, minor);
}

TEST(RaycastTests, FirstHitOfBoxesAndTori) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // For example, a ray from z = -5 reaches the front face at z = -1 after t = 4; a direction
    // twice as long halves t to 2, so t is measured in direction lengths, not distance.
    const Case cases[] = {
        {"box front face", box(2, 2, 2), {0, 0, -5}, {0, 0, 1}, 4.0f},
        {"box behind the ray", box(2, 2, 2), {0, 0, -5}, {0, 0, -1}, -1.0f},
        {"box from inside leaves through the top", box(2, 2, 2), {0, 0, 0}, {0, 0, 1}, 1.0f},
        {"box side face within the edge tolerance",
         box(2, 2, 2),
         {1.00005f, 0, -5},
         {0, 0, 1},
         4.0f},
        {"box just beside the side face", box(2, 2, 2), {1.001f, 0, -5}, {0, 0, 1}, -1.0f},
        {"box parallel to its faces, outside", box(2, 2, 2), {0, 5, 0}, {1, 0, 0}, -1.0f},
        {"box, direction of length 2", box(2, 2, 2), {0, 0, -5}, {0, 0, 2}, 2.0f},
        {"box, oblique ray through a corner region", box(2, 2, 2), {-5, -5, 0}, {1, 1, 0}, 4.0f},
        {"torus tube from the front", torus(2, 0.5f), {0, 0, -5}, {0, 0, 1}, 2.5f},
        {"torus, through the hole along the axis", torus(2, 0.5f), {0, -5, 0}, {0, 1, 0}, -1.0f},
        {"torus from inside the tube", torus(2, 0.5f), {2, 0, 0}, {0, 1, 0}, 0.5f},
        {"torus, direction of length 2", torus(2, 0.5f), {0, 0, -5}, {0, 0, 2}, 1.25f},
        {"torus from above onto the tube", torus(2, 0.5f), {2, 5, 0}, {0, -1, 0}, 4.5f},
        {"torus passing beside the ring", torus(2, 0.5f), {0, 3, -5}, {0, 0, 1}, -1.0f},
        // Degenerate rays and shapes miss instead of feeding NaN to the solver.
        {"box, zero direction", box(2, 2, 2), {0, 0, 0}, {0, 0, 0}, -1.0f},
        {"torus, zero direction", torus(2, 0.5f), {0, 0, -5}, {0, 0, 0}, -1.0f},
        {"box, NaN direction", box(2, 2, 2), {0, 0, -5}, {0, nan, 1}, -1.0f},
        {"torus, infinite origin", torus(2, 0.5f), {0, 0, -inf}, {0, 0, 1}, -1.0f},
        {"box of zero height", box(2, 0, 2), {0, 0, -5}, {0, 0, 1}, -1.0f},
        {"torus of zero tube radius", torus(2, 0), {0, 0, -5}, {0, 0, 1}, -1.0f},
        {"torus of zero ring radius", torus(0, 0.5f), {0, 0, -5}, {0, 0, 1}, -1.0f},
        {"torus of NaN radius", torus(nan, 0.5f), {0, 0, -5}, {0, 0, 1}, -1.0f},
    };
    // A ray starting inside a box hits its exit face, so t = 1 for the top at z = 1. Side points
    // at x = 1.00005 still count as hits, but at x = 1.001 they miss.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The torus cases cross the tube's outer surface at z = -2.5 from -5, giving t = 2.5. From
        // above they land on top of the tube at y = 0.5, giving 5 - 0.5 = 4.5.
        const float t = c.shape->Intersect(c.origin, c.direction);
        if (c.expected < 0) {
            EXPECT_EQ(t, -1.0f);
        } else {
            EXPECT_NEAR(t, c.expected, 1e-4f);
        }
        // Placed by the identity, the shape answers the same through the world-ray test.
        const float world = Raycast::IntersectTransformed(*c.shape, Eigen::Affine3f::Identity(),
                                                          c.origin, c.direction);
        if (c.expected < 0) {
            EXPECT_EQ(world, -1.0f);
        } else {
            EXPECT_NEAR(world, c.expected, 1e-4f);
        }
    }
}

TEST(RaycastTests, TransformedShapesKeepTheWorldRayParameter) {
    struct TransformCase {
        std::string name;
        std::shared_ptr<Intersectable> shape;
        Eigen::Affine3f transform;
        Vector3f origin;
        Vector3f direction;
        float expected;
    };
    // Rotating a quarter turn about z turns the box's 4 along y into 4 along world x, so its near
    // face sits at 10 - 2 = 8.
    const Eigen::Affine3f rotatedAndMoved =
        Eigen::Translation3f(10, 0, 0) * Eigen::AngleAxisf(float(M_PI / 2), Vector3f::UnitZ());
    // Scaling by 3 gives a box from z = 7 to 13, so a ray from the origin hits at t = 7.
    const Eigen::Affine3f scaled = Eigen::Translation3f(0, 0, 10) * Eigen::Scaling(3.0f);
    Eigen::Affine3f singular = Eigen::Affine3f::Identity();
    // A zero on the diagonal makes the matrix non-invertible, and the ray must miss.
    singular.linear()(2, 2) = 0.0f;
    // A quarter turn about x moves the ring's axis from y to z, and the translation places it at z
    // = 20; the top of its tube then sits at z = 19.5.
    const Eigen::Affine3f ringFacingZ =
        Eigen::Translation3f(0, 0, 20) * Eigen::AngleAxisf(float(M_PI / 2), Vector3f::UnitX());
    const TransformCase cases[] = {
        // The rotated box extends 2 along world x, so its near face is at x = 8.
        {"rotated and moved box", box(2, 4, 2), rotatedAndMoved, {0, 0, 0}, {1, 0, 0}, 8.0f},
        {"rotated and moved box, direction of length 2",
         box(2, 4, 2),
         rotatedAndMoved,
         {0, 0, 0},
         {2, 0, 0},
         4.0f},
        {"scaled box", box(2, 2, 2), scaled, {0, 0, 0}, {0, 0, 1}, 7.0f},
        {"ring turned to face the z axis, through its hole",
         torus(2, 0.5f),
         ringFacingZ,
         {0, 0, 0},
         {0, 0, 1},
         -1.0f},
        {"ring turned to face the z axis, onto its tube",
         torus(2, 0.5f),
         ringFacingZ,
         {2, 0, 0},
         {0, 0, 1},
         19.5f},
        {"ring turned, direction of length 2",
         torus(2, 0.5f),
         ringFacingZ,
         {2, 0, 0},
         {0, 0, 2},
         9.75f},
        {"singular transform", box(2, 2, 2), singular, {0, 0, -5}, {0, 0, 1}, -1.0f},
    };
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        const float t = Raycast::IntersectTransformed(*c.shape, c.transform, c.origin, c.direction);
        if (c.expected < 0) {
            EXPECT_EQ(t, -1.0f);
        } else {
            EXPECT_NEAR(t, c.expected, 1e-4f);
        }
    }
}

// The gizmo's size per unit of depth is pinned to exactly 0.02.
TEST(RaycastTests, GizmoSizePerDepth) { EXPECT_EQ(Raycast::GizmoSizePerDepth(), 0.02f); }

}  // namespace
