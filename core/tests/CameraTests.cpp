/*
 * Checks the camera classes and the view matrix from LookAt. Covered are a trackball camera built
 * from eye and target, clamped rotation and zoom, reverse-depth perspective and orthographic
 * projections, and setters that apply only on Update. Fitting to a bounding box, pan and dolly are
 * covered too. Projections are checked as clip coordinates, before division by w.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Camera.h"
#include "core/LookAt.h"

namespace {

// Returns clip coordinates; callers divide by w where they need depth.
Eigen::Vector4f Project(const Core::Camera& camera, const Eigen::Vector4f& eyeSpace) {
    return camera.ProjectionMatrix() * eyeSpace;
}

TEST(Camera, TrackballKeepsTheGivenEyeAndLooksAtTheTarget) {
    struct Case {
        Eigen::Vector3f eye;
        float yaw, pitch;
    };
    // The first placement sits on the negative y axis looking at the origin, giving yaw -π/2 and
    // pitch 0; a NaN yaw marks a placement where only the eye and the orthographic height are
    // checked.
    const Case cases[] = {
        {{0, -10, 0}, -static_cast<float>(M_PI) / 2, 0.0f},
        {{-10, -20, 5}, NAN, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eye.transpose());
        const Core::TrackballCamera camera(c.eye, Eigen::Vector3f::Zero());
        EXPECT_TRUE(camera.Eye().isApprox(c.eye, 1e-5f)) << camera.Eye().transpose();
        if (!std::isnan(c.yaw)) {
            EXPECT_NEAR(camera.Yaw(), c.yaw, 1e-6f);
            EXPECT_NEAR(camera.Pitch(), c.pitch, 1e-6f);
            EXPECT_TRUE(camera.ViewMatrix().isApprox(
                Core::LookAt(c.eye, Eigen::Vector3f::Zero(), Eigen::Vector3f::UnitZ()), 1e-6f));
        }
        // The orthographic height follows the eye distance: a distance of 10 gives about 4.167.
        EXPECT_NEAR(camera.OrthographicHeight(), c.eye.norm() / 2.4f, 1e-5f);
    }
}

TEST(Camera, RotateStopsAtThePolesAndZoomStaysInItsRange) {
    Core::TrackballCamera camera({0, -10, 0}, {0, 0, 0});
    // Pitch is clamped to ±1.553343 however far the rotation pushes it.
    camera.Rotate(0, 1000);
    EXPECT_FLOAT_EQ(camera.Pitch(), 1.553343f);
    camera.Rotate(0, -5000);
    EXPECT_FLOAT_EQ(camera.Pitch(), -1.553343f);

    struct Case {
        float distance, amount, expected;
    };
    // The distance 500 zoomed by -10 stops at 1000, and 0.02 zoomed by 7 stops at 0.01, the two
    // ends of the range. One unit of zoom at distance 100 shortens it by 12.5 percent, to 87.5.
    const Case cases[] = {{500, -10, 1000}, {0.02f, 7, 0.01f}, {100, 1, 87.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        Core::TrackballCamera zoomed({0, -c.distance, 0}, {0, 0, 0});
        zoomed.Zoom(c.amount);
        EXPECT_NEAR((zoomed.Target() - zoomed.Eye()).norm(), c.expected, c.expected * 1e-4f);
        EXPECT_NEAR(zoomed.OrthographicHeight(), c.expected / 2.4f, c.expected * 1e-4f);
    }
}

TEST(Camera, ReverseDepthInBothProjections) {
    // Reverse depth: the near plane at 0.01 maps to depth 1 and the far plane at 10000 to depth 0.
    Core::Camera perspective({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 45, 1.5f, 0.01f, 10000, 1, true);
    Eigen::Vector4f nearPoint = Project(perspective, {0, 0, -0.01f, 1});
    Eigen::Vector4f farPoint = Project(perspective, {0, 0, -10000, 1});
    EXPECT_NEAR(nearPoint.z() / nearPoint.w(), 1.0f, 1e-5f);
    EXPECT_NEAR(farPoint.z() / farPoint.w(), 0.0f, 1e-5f);
    // y is not flipped: a point above the axis stays above.
    EXPECT_GT(Project(perspective, {0, 1, -10, 1}).y(), 0.0f);

    // With aspect 2 and height 5, the point (10, 5, 0) lands on the corner (1, 1), so the half
    // width is 10 and the half height 5. Depth is 0.5 at the eye and 0 at the far plane.
    Core::Camera ortho({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 45, 2.0f, 0.01f, 10000, 5, false);
    EXPECT_FLOAT_EQ(Project(ortho, {0, 0, 0, 1}).z(), 0.5f);
    EXPECT_NEAR(Project(ortho, {0, 0, -10000, 1}).z(), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(Project(ortho, {10, 5, 0, 1}).x(), 1.0f);
    EXPECT_FLOAT_EQ(Project(ortho, {10, 5, 0, 1}).y(), 1.0f);
}

TEST(Camera, SettersTakeEffectOnlyAtUpdate) {
    Core::Camera camera({0, -10, 0}, {0, 0, 0}, {0, 0, 1}, 45, 1.0f, 0.01f, 10000, 4, true);
    const Eigen::Matrix4f projection = camera.ProjectionMatrix();
    // The camera is still perspective, so a new orthographic height leaves the projection
    // unchanged after Update.
    camera.SetOrthographicHeight(8);
    camera.Update();
    EXPECT_EQ(camera.ProjectionMatrix(), projection);
    camera.SetPerspective(false);
    camera.Update();
    // Once orthographic, the y scale is one over the height, 1/8.
    EXPECT_FLOAT_EQ(camera.ProjectionMatrix()(1, 1), 1.0f / 8.0f);

    float before[16];
    camera.ViewProjectionMatrix(before);
    // The view projection keeps the old target until Update recomputes it.
    camera.SetTarget({5, 0, 0});
    float stale[16];
    camera.ViewProjectionMatrix(stale);
    EXPECT_TRUE(std::equal(before, before + 16, stale));
    camera.Update();
    camera.ViewProjectionMatrix(stale);
    EXPECT_FALSE(std::equal(before, before + 16, stale));
}

TEST(Camera, FitKeepsTheDirectionAndAddsTheSmallestExtent) {
    Core::TrackballCamera camera({0, -100, 0}, {0, 0, 0});
    const Eigen::Vector3f forward = camera.Forward();
    Base::BoundingBox<float, 3> box;
    box.min = {0, 0, 0};
    box.max = {10, 20, 2};
    camera.FitToBoundingBox(box);
    EXPECT_TRUE(camera.Target().isApprox(Eigen::Vector3f(5, 10, 1)));
    // The target moves to the box centre. The distance is 0.01, plus the box diagonal sqrt(504) ≈
    // 22.45, plus the smallest extent 2, about 24.46 in all.
    const float expected = 0.01f + std::sqrt(100.0f + 400.0f + 4.0f) + 2.0f;
    EXPECT_NEAR((camera.Target() - camera.Eye()).norm(), expected, 1e-3f);
    EXPECT_TRUE(camera.Forward().isApprox(forward, 1e-5f));
    const Eigen::Vector3f eye = camera.Eye();
    Base::BoundingBox<float, 3> flat;
    flat.min = flat.max = {1, 1, 1};
    // A box of zero size leaves the camera where it was.
    camera.FitToBoundingBox(flat);
    EXPECT_EQ(camera.Eye(), eye);
}

TEST(Camera, PanAndDollyMoveEyeAndTargetTogether) {
    Core::Camera camera({0, -10, 0}, {0, 0, 0}, {0, 0, 1}, 45, 1.0f, 0.01f, 10000, 4, true);
    // Dolly 1 moves eye and target together by 1.25 along the forward direction, an eighth of the
    // distance 10.
    camera.Dolly(1.0f);
    EXPECT_TRUE(camera.Eye().isApprox(Eigen::Vector3f(0, -8.75f, 0)));
    EXPECT_TRUE(camera.Target().isApprox(Eigen::Vector3f(0, 1.25f, 0)));
    camera.Pan(100, 0);
    // Right is (1, 0, 0); dx 100 moves by -100 * 0.5 * 0.002 * 10 = -1 along it.
    EXPECT_NEAR(camera.Eye().x(), -1.0f, 1e-5f);
    EXPECT_NEAR(camera.Target().x(), -1.0f, 1e-5f);
}

}  // namespace

namespace {

TEST(LookAt, MapsTheWorldIntoAFrameLookingDownNegativeZ) {
    struct Case {
        const char* name;
        Eigen::Vector3f eye, target, up;
        Eigen::Matrix4f expected;
    };
    Eigen::Matrix4f fromBehind;
    // With the eye at -y looking at the origin and z up, the rows are the world x, z and -y axes.
    // The -1 translation in the third row brings the eye, (0, -1, 0), to the origin.
    fromBehind << 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, -1, 0, 0, 0, 1;
    // Eye on the target: the forward vector stays zero, nothing is divided by zero.
    Eigen::Matrix4f degenerate;
    degenerate << 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1;
    const Case cases[] = {
        {"from -y", {0, -1, 0}, {0, 0, 0}, {0, 0, 1}, fromBehind},
        {"eye on target", {2, 3, 4}, {2, 3, 4}, {0, 0, 1}, degenerate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::Matrix4f view = Core::LookAt(c.eye, c.target, c.up);
        EXPECT_TRUE(view.allFinite());
        EXPECT_TRUE(view.isApprox(c.expected, 1e-6f)) << view;
    }
    // A point in front of the camera lands on its negative z axis at its distance.
    const Eigen::Vector4f ahead = Core::LookAt({0, -1, 0}, {0, 0, 0}, {0, 0, 1}) * Eigen::Vector4f(0, 4, 0, 1);
    // The point (0, 4, 0) is 5 units ahead of the eye at (0, -1, 0).
    EXPECT_TRUE(ahead.isApprox(Eigen::Vector4f(0, 0, -5, 1)));
}

}  // namespace
