/*
 * Exercises the printer profile model: a ProfileTemplate holds a build box, identity strings,
 * voxel size, material configuration and typed key-values, and a Profile built from one copies
 * those fields but gets its own UUID and its own tray distributor. The tests check the
 * material-count limit and the notifications a Profile's Publisher sends on each material change.
 * They also check what Update replaces and what it keeps, how typed key lookups convert between
 * stored alternatives, and how copies and moves treat subscribers and the tray. Helpers build a
 * bounding box, a numbered material list and a fully filled template.
 */
#include <gtest/gtest.h>

#include "base/tests/TestSupport.h"
#include "printer/Profile.h"

using namespace Printer;
using UVec3 = std::array<std::uint64_t, 3>;
using IVec3 = std::array<std::int64_t, 3>;
using DVec3 = std::array<double, 3>;

namespace {

Base::BoundingBox<float, 3> Box(Eigen::Vector3f min, Eigen::Vector3f max) {
    Base::BoundingBox<float, 3> box;
    box.min = min;
    box.max = max;
    return box;
}

// Names the materials 0, 1, 2 and so on under one manufacturer so a count is easy to check, and
// sets a non-default elephant-foot triple whose second value, 0.25, the tests read back as
// offsetMM.
Materials::MaterialConfig ConfigWith(std::size_t count) {
    Materials::MaterialConfig config;
    for (std::size_t i = 0; i < count; ++i) {
        Materials::Material material;
        material.manufacturer = "M";
        material.name = std::to_string(i);
        config.materials.push_back(material);
    }
    config.elephantFoot = {0.5f, 0.25f, 2.0f};
    return config;
}

// The exact log line that each refused material list is expected to produce.
const char* const LimitError = "Error: A maximum of 255 materials allowed. Ignoring the new list.";

// A 192 x 120 x 100 box, three materials and one string key, so that every copied field has a
// value different from a blank template's.
ProfileTemplate MakeTemplate() {
    ProfileTemplate t(Box({0, 0, 0}, {192, 120, 100}));
    t.SetUUID("9b35e1a4-e3a0-4829-935e-88a09db20568");
    t.SetManufacturer("Quantica");
    t.SetName("Q1");
    t.SetDescription("template");
    t.SetLocation("lab");
    t.SetURL("http://127.0.0.1");
    t.SetVoxelSize({0.042f, 0.084f, 0.027f});
    t.SetMaterialConfig(ConfigWith(3));
    t.SetKeyValue("mode", std::string("Fast"));
    return t;
}

}  // namespace

TEST(Profile, NewTemplateAndProfileDefaults) {
    const ProfileTemplate blank(Box({0, 0, 0}, {10, 10, 10}));
    EXPECT_EQ(blank.UUID(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(blank.VoxelSize(), Eigen::Vector3f::Constant(0.0846667f));
    EXPECT_EQ(blank.begin(), blank.end());
    EXPECT_TRUE(blank.MaterialConfig().materials.empty());
    EXPECT_EQ(blank.MaterialConfig().elephantFoot.exponent, 1.0f);

    const ProfileTemplate t = MakeTemplate();
    const Profile profile(t);
    // A profile does not take the template's UUID; the template's UUID is recorded in TemplateUUID
    // instead.
    EXPECT_EQ(profile.UUID(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(profile.TemplateUUID(), t.UUID());
    EXPECT_EQ(profile.Manufacturer(), "Quantica");
    EXPECT_EQ(profile.URL(), "http://127.0.0.1");
    EXPECT_EQ(profile.VoxelSize(), t.VoxelSize());
    EXPECT_EQ(profile.Tray().BuildVolume(), t.Tray().BuildVolume());
    // Same build volume but a different distributor pointer, so the profile does not share the
    // template's distributor object.
    EXPECT_NE(profile.Tray().Distributor(), t.Tray().Distributor()) << "a tray of its own";
    EXPECT_EQ(profile.MaterialConfig().materials.size(), 3u);
    // GetKeyValue returns a pair of a found flag and the value; the string key set on the template
    // is present in the profile.
    EXPECT_EQ(profile.GetKeyValue<std::string>("mode"), std::make_pair(true, std::string("Fast")));
}

TEST(Profile, MaterialSettersEnforceTheLabelLimitAndNotify) {
    TestSupport::LogCapture log;
    Profile profile(MakeTemplate());
    std::vector<std::size_t> notified;
    // The callback records the material count each notification carries, so the final vector shows
    // which setter calls notified and in what order.
    auto subscription = profile.Publisher().Subscribe([&](const Materials::MaterialConfig& config) {
        notified.push_back(config.materials.size());
    });

    profile.SetMaterialConfig(ConfigWith(254));
    EXPECT_EQ(profile.MaterialConfig().materials.size(), 254u);
    // A count of 255 is refused: the previous 254 stay, a log line is written and no notification
    // is sent.
    profile.SetMaterialConfig(ConfigWith(255));
    // SetMaterials takes a bare material list and is checked against the same limit.
    profile.SetMaterials(ConfigWith(300).materials);
    EXPECT_EQ(profile.MaterialConfig().materials.size(), 254u);

    profile.SetMaterials(ConfigWith(2).materials);
    EXPECT_EQ(profile.MaterialConfig().elephantFoot.offsetMM, 0.25f) << "kept by SetMaterials";
    // No limit and no clipping for the elephant foot here.
    profile.SetElephantFootSettings({0.2f, 3.0f, 1.0f});
    EXPECT_EQ(profile.MaterialConfig().elephantFoot.offsetMM, 3.0f);
    // Setting a profile's own configuration is allowed and still notifies.
    profile.SetMaterialConfig(profile.MaterialConfig());
    EXPECT_EQ(profile.MaterialConfig().materials.size(), 2u);

    // 254 from the first set, then one 2 each for SetMaterials, SetElephantFootSettings and the
    // self-assignment; the two refusals add nothing.
    EXPECT_EQ(notified, (std::vector<std::size_t>{254, 2, 2, 2}));
    // One log line per refused call, in call order.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{LimitError, LimitError}));
}

TEST(Profile, UpdateKeepsIdentityAndReplacesEverythingElse) {
    Profile profile(MakeTemplate());
    profile.SetUUID("mine");
    // A key only this profile has, to show that Update replaces the key-value set rather than
    // merging it.
    profile.SetKeyValue("onlyHere", std::uint64_t{1});
    int notifications = 0;
    auto subscription =
        profile.Publisher().Subscribe([&](const Materials::MaterialConfig&) { ++notifications; });

    // A template with a different box and no materials, so the tray and the empty material list
    // after Update can only have come from other.
    ProfileTemplate otherTemplate(Box({-10, -10, 0}, {50, 60, 70}));
    otherTemplate.SetUUID("other-template");
    Profile other(otherTemplate);
    other.SetUUID("other");
    other.SetManufacturer("Prusa");
    other.SetName("SL1");
    other.SetVoxelSize({0.047f, 0.047f, 0.05f});
    other.SetKeyValue("mode", std::uint64_t{5});

    profile.Update(other);
    // UUID and manufacturer survive Update; name, template UUID, voxel size, tray, key-values and
    // materials all come from other.
    EXPECT_EQ(profile.UUID(), "mine");
    EXPECT_EQ(profile.Manufacturer(), "Quantica");
    EXPECT_EQ(profile.Name(), "SL1");
    EXPECT_EQ(profile.TemplateUUID(), "other-template");
    EXPECT_EQ(profile.VoxelSize(), other.VoxelSize());
    EXPECT_EQ(profile.Tray().BuildVolume(), other.Tray().BuildVolume());
    EXPECT_FALSE(profile.GetKeyValue<std::uint64_t>("onlyHere").first);
    EXPECT_EQ(profile.GetKeyValue<std::uint64_t>("mode"), std::make_pair(true, std::uint64_t{5}));
    EXPECT_TRUE(profile.MaterialConfig().materials.empty());
    // Update sends exactly one notification.
    EXPECT_EQ(notifications, 1);

    // Updating from itself changes nothing but still notifies.
    profile.Update(profile);
    EXPECT_EQ(profile.Name(), "SL1");
    EXPECT_EQ(notifications, 2);
}

TEST(Profile, PropertyLookupsByAlternative) {
    Profile profile(MakeTemplate());
    profile.SetKeyValue("mode", std::string("Fast"));
    profile.SetKeyValue("mode", std::uint64_t{5});
    // Setting an existing key with another alternative replaces the entry instead of adding a
    // second one.
    EXPECT_EQ(std::distance(profile.begin(), profile.end()), 1);
    // The string alternative is gone, and a miss returns false with a default-constructed value.
    EXPECT_EQ(profile.GetKeyValue<std::string>("mode"), std::make_pair(false, std::string()));
    // An unsigned stored value is readable as signed.
    EXPECT_EQ(profile.GetKeyValue<std::int64_t>("mode"), std::make_pair(true, std::int64_t{5}));

    profile.SetKeyValue("max", std::numeric_limits<std::uint64_t>::max());
    // Reading the largest unsigned value as signed is expected to give -1, the signed reading of
    // all bits set, rather than a failed lookup.
    EXPECT_EQ(profile.GetKeyValue<std::int64_t>("max"), std::make_pair(true, std::int64_t{-1}));

    profile.SetKeyValue("signed", std::int64_t{7});
    // The conversion goes one way only: a signed value is not readable as double or as unsigned.
    EXPECT_EQ(profile.GetKeyValue<double>("signed"), std::make_pair(false, 0.0));
    EXPECT_EQ(profile.GetKeyValue<std::uint64_t>("signed"),
              std::make_pair(false, std::uint64_t{0}));

    profile.SetKeyValue("vec", std::array<std::uint64_t, 3>{1, 2, 3});
    // Three-element arrays follow the same rule element by element: unsigned to signed works,
    // unsigned to double does not.
    const auto asSigned = profile.GetKeyValue<IVec3>("vec");
    EXPECT_TRUE(asSigned.first);
    EXPECT_EQ(asSigned.second, (std::array<std::int64_t, 3>{1, 2, 3}));
    EXPECT_FALSE(profile.GetKeyValue<DVec3>("vec").first);
    EXPECT_FALSE(profile.GetKeyValue<std::string>("absent").first);
    EXPECT_FALSE(profile.GetKeyValue<std::string>("MODE").first) << "keys are case-sensitive";
}

TEST(Profile, CopiesCarrySubscribersAndMovesKeepAWorkingTray) {
    Profile profile(MakeTemplate());
    int notifications = 0;
    auto subscription =
        profile.Publisher().Subscribe([&](const Materials::MaterialConfig&) { ++notifications; });
    // The copy carries the original's subscribers, so a change on the copy reaches the callback
    // registered on profile.
    Profile copy(profile);
    copy.SetMaterialConfig(ConfigWith(1));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(copy.TemplateUUID(), profile.TemplateUUID());

    Profile moved(std::move(profile));
    // The moved-to profile holds the template's three materials and its template UUID.
    EXPECT_EQ(moved.MaterialConfig().materials.size(), 3u);
    EXPECT_EQ(moved.TemplateUUID(), "9b35e1a4-e3a0-4829-935e-88a09db20568");
    // The tray is copied on a move, so both keep the build volume.
    EXPECT_EQ(profile.Tray().BuildVolume(), moved.Tray().BuildVolume());
    // The handle refers to the moved-from profile, which no longer holds the callback.
    moved.SetMaterials({});
    EXPECT_EQ(notifications, 2) << "the callback moved with the publisher";
    // Releasing the handle taken before the move does not unregister the callback from the
    // moved-to profile, so it fires a third time.
    subscription.Release();
    moved.SetMaterials({});
    EXPECT_EQ(notifications, 3) << "releasing through the old address does not reach the new one";
}
