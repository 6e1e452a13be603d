#include <gtest/gtest.h>

#include "printer/Tray.h"

using namespace Printer;
using Footprint = RectangularTrayDistributor::Footprint;

namespace {

Base::BoundingBox<float, 3> BoundsOf(Eigen::Vector3f min, Eigen::Vector3f max) {
    Base::BoundingBox<float, 3> box;
    box.min = min;
    box.max = max;
    return box;
}

Footprint At(Eigen::Vector3f min, Eigen::Vector3f size, bool rotatable = true) {
    return {min, min + size, rotatable};
}

// The 192 x 120 mm tray of the default printer.
const Tray DefaultTray(BoundsOf({0, 0, 0}, {192, 120, 100}));

}  // namespace

TEST(TrayDistributor, DerivedValuesAndSharing) {
    EXPECT_EQ(DefaultTray.Distributor()->UsableSize(), (std::array<std::int32_t, 2>{195, 123}));
    EXPECT_EQ(DefaultTray.ObjectSpacing(), 5.0f);
    EXPECT_EQ(DefaultTray.Size(), Eigen::Vector3f(192, 120, 100));

    Tray copy = DefaultTray;
    EXPECT_EQ(copy.Distributor(), DefaultTray.Distributor());
    copy.SetObjectSpacing(2.5f);
    EXPECT_NE(copy.Distributor(), DefaultTray.Distributor());
    EXPECT_EQ(copy.Distributor()->IntegerSpacing(), 3);
    EXPECT_EQ(DefaultTray.ObjectSpacing(), 5.0f);
    EXPECT_EQ(DefaultTray.Distributor()->IntegerSpacing(), 5);

    const Tray empty;
    EXPECT_GT(empty.BuildVolume().min.x(), empty.BuildVolume().max.x());
}

TEST(TrayDistributor, FindPlacementPrefersTheCentreThenLeastOverlapThenNearness) {
    const RectangularTrayDistributor& distributor = *DefaultTray.Distributor();
    const auto box = BoundsOf({-300, 7, 40}, {-280, 17, 45});  // 20 x 10 x 5, anywhere

    EXPECT_EQ(distributor.FindPlacement(box, {}), Eigen::Vector3f(86, 55, 0));
    // As wide as the tray (the test is >=): centred without looking at the others.
    EXPECT_EQ(
        distributor.FindPlacement(BoundsOf({0, 0, 0}, {192, 10, 5}), {BoundsOf({0, 0, 0}, {192, 120, 100})}),
        Eigen::Vector3f(0, 55, 0));

    // Centre taken: the free grid candidates nearest the centre are (100, 40) and (100, 80),
    // equally near; the earlier one wins. A box above the object's height does not count.
    const std::vector<Base::BoundingBox<float, 3>> occupied = {BoundsOf({86, 55, 0}, {106, 65, 5}),
                                                               BoundsOf({0, 0, 5.5f}, {192, 120, 50})};
    EXPECT_EQ(distributor.FindPlacement(box, occupied), Eigen::Vector3f(90, 35, 0));
}

// The grid starts at trunc(h / 10) steps from the tray minimum, so for a 25.4 mm cube its first
// row reaches 2.7 mm past the edge. On the 121 x 68 mm tray of a small printer, with a cube in
// the centre and a tall object to its right, the free candidate nearest the centre is such a
// row; the cube goes to the nearest free place that stays on the tray.
TEST(TrayDistributor, FindPlacementKeepsTheFootprintOnTheTrayWhenThereIsRoom) {
    const Tray small(BoundsOf({0, 0, 0}, {120.96f, 68.04f, 150}));
    const std::vector<Base::BoundingBox<float, 3>> occupied = {BoundsOf({55.5f, 29, 0}, {65.5f, 39, 10}),
                                                               BoundsOf({78, 8.5f, 0}, {102, 51.5f, 44})};
    const Eigen::Vector3f corner = small.Distributor()->FindPlacement(BoundsOf({0, 0, 0}, {25.4f, 25.4f, 25.4f}), occupied);
    EXPECT_GE(corner.x(), 0.0f);
    EXPECT_GE(corner.y(), 0.0f);
    EXPECT_LE(corner.x() + 25.4f, 120.96f);
    EXPECT_LE(corner.y() + 25.4f, 68.04f);
    // Centre (30, 30): 30.7 mm from the tray centre; (60, 10) would be 24 mm but off the tray.
    EXPECT_TRUE(corner.isApprox(Eigen::Vector3f(17.3f, 17.3f, 0), 1e-5f)) << corner.transpose();
}

TEST(TrayDistributor, PackFootprintsPlacesObjectsInsideTheMargin) {
    const RectangularTrayDistributor& distributor = *DefaultTray.Distributor();
    EXPECT_TRUE(distributor.PackFootprints({}).empty());

    const auto one = distributor.PackFootprints({At({50, 60, 5}, {20, 30, 10})});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].position, Eigen::Vector3f(1, 1, 0));
    EXPECT_FALSE(one[0].rotated);

    const auto two =
        distributor.PackFootprints({At({0, 0, 0}, {50, 50, 10}), At({-40, 7, 3}, {50, 50, 10})});
    EXPECT_EQ(two[0].position, Eigen::Vector3f(1, 1, 0));
    EXPECT_EQ(two[1].position, Eigen::Vector3f(56, 1, 0)) << "a gap of exactly 5 mm";
}

TEST(TrayDistributor, LongObjectsTurnUnlessImported) {
    const RectangularTrayDistributor& distributor = *DefaultTray.Distributor();
    const auto turned = distributor.PackFootprints({At({0, 0, 0}, {40, 150, 10}, true)});
    EXPECT_TRUE(turned[0].rotated);
    EXPECT_EQ(turned[0].position, Eigen::Vector3f(1, 1, 0));

    const auto fixed = distributor.PackFootprints({At({0, 0, 0}, {40, 150, 10}, false)});
    EXPECT_FALSE(fixed[0].rotated);
    EXPECT_EQ(fixed[0].position, Eigen::Vector3f(1, 1, 0));  // reaching y = 151, off the tray
}

TEST(TrayDistributor, ObjectsWiderThanTheMarginsAreCentred) {
    // 191.5 mm takes 197 units, clamped to the usable 195, then centred along x.
    const auto wide = DefaultTray.Distributor()->PackFootprints({At({0, 0, 0}, {191.5f, 50, 10})});
    EXPECT_EQ(wide[0].position, Eigen::Vector3f(0.25f, 1, 0));

    // On a deeper-than-wide tray the shortened side lies along the growth axis.
    const Tray deep(BoundsOf({0, 0, 0}, {120, 192, 100}));
    const auto tall = deep.Distributor()->PackFootprints({At({0, 0, 0}, {50, 191.5f, 10}, false)});
    EXPECT_EQ(tall[0].position, Eigen::Vector3f(1, 0.25f, 0));
}
