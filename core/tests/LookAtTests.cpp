/*
 * Checks LookAt against exact matrices for known placements, including the eye sitting on its
 * target. For a general placement it checks that the eye maps to the origin, the target lands on
 * the negative z axis at its distance, and the rotation stays orthonormal.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "core/LookAt.h"

namespace {

TEST(LookAt, RowsForKnownPlacements) {
    struct Case {
        Eigen::Vector3f eye, target, up;
        Eigen::Matrix4f expected;
    };
    Eigen::Matrix4f alongY;
    // Looking from the origin towards +y with z up, the rows are the world x, z and -y axes, with
    // no translation.
    alongY << 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1;
    Eigen::Matrix4f backedOff;
    backedOff << 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, -1, 0, 0, 0, 1;
    // With a zero rotation block, only the homogeneous 1 stays.
    Eigen::Matrix4f degenerate = Eigen::Matrix4f::Identity();
    degenerate.block<3, 3>(0, 0).setZero();
    const Case cases[] = {
        {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, alongY},
        {{0, -1, 0}, {0, 0, 0}, {0, 0, 1}, backedOff},
        // Eye on the target: nothing to normalise, no NaN.
        {{2, 2, 2}, {2, 2, 2}, {0, 0, 1}, degenerate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "eye " << c.eye.transpose());
        const Eigen::Matrix4f view = Core::LookAt(c.eye, c.target, c.up);
        EXPECT_LT((view - c.expected).norm(), 1e-6f) << view;
    }
}

TEST(LookAt, MapsEyeToOriginAndTargetOntoNegativeZ) {
    const Eigen::Vector3f eye(3, -4, 5), target(-1, 2, 0.5f);
    const Eigen::Matrix4f view = Core::LookAt(eye, target, {0, 0, 1});
    EXPECT_LT((view * eye.homogeneous()).head<3>().norm(), 1e-5f);
    const Eigen::Vector3f t = (view * target.homogeneous()).head<3>();
    EXPECT_NEAR(t.x(), 0, 1e-5f);
    EXPECT_NEAR(t.y(), 0, 1e-5f);
    EXPECT_NEAR(t.z(), -(target - eye).norm(), 1e-5f);
    // R times its transpose is the identity, so the rotation block is orthonormal.
    EXPECT_TRUE((view.block<3, 3>(0, 0) * view.block<3, 3>(0, 0).transpose()).isIdentity(1e-5f));
}

}  // namespace
