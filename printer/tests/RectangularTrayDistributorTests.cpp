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
