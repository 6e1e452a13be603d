/*
 * Verifies that a default box starts inverted at ±FLT_MAX and so counts as empty, that extending
 * takes per-axis minima and maxima, and that an integer box's centre uses integer division.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "base/BoundingBox.h"

namespace {

using Box3 = Base::BoundingBox<float, 3>;

TEST(BoundingBox, StartsEmptyAndGrowsByPointsAndBoxes) {
    Box3 box;
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(box.min, Eigen::Vector3f::Constant(FLT_MAX));
    EXPECT_EQ(box.max, Eigen::Vector3f::Constant(-FLT_MAX));

    box.Extend(Eigen::Vector3f(1, -2, 3));
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_EQ(box.min, Eigen::Vector3f(1, -2, 3));
    EXPECT_EQ(box.max, Eigen::Vector3f(1, -2, 3));

    Box3 other{Eigen::Vector3f(-1, 0, 5), Eigen::Vector3f(0, 4, 6)};
    box.Extend(other);
    EXPECT_EQ(box.min, Eigen::Vector3f(-1, -2, 3));
    EXPECT_EQ(box.max, Eigen::Vector3f(1, 4, 6));
    EXPECT_EQ(box.Center(), Eigen::Vector3f(0, 1, 4.5f));
    EXPECT_EQ(box.Extent(), Eigen::Vector3f(2, 6, 3));

    // An empty box leaves a union unchanged.
    const Box3 before = box;
    // Its FLT_MAX minimum and -FLT_MAX maximum lose every per-axis comparison, so the union is
    // unchanged.
    box.Extend(Box3{});
    EXPECT_EQ(box, before);

    box.Reset();
    EXPECT_EQ(box, Box3::Empty());
}

TEST(BoundingBox, IntegerCentreHalvesInIntegers) {
    const Base::BoundingBox<size_t, 2> pixels{{2, 3}, {7, 4}};
    // (2 + 7) / 2 truncates to 4 and (3 + 4) / 2 to 3.
    EXPECT_EQ(pixels.Center(), (Eigen::Matrix<size_t, 2, 1>(4, 3)));
    EXPECT_TRUE((Base::BoundingBox<size_t, 2>{}.IsEmpty()));
}

}  // namespace
