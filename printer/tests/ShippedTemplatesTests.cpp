/*
 * Loads the template list from the build tree's data directory and checks it in three ways. First,
 * saving it again reproduces the file byte for byte, and every template is usable. Second, the
 * default template yields the expected voxel size, tray and colour resins. Third, a manufacturer's
 * template agrees with its print mode and with a 1440 x 2560 display. Each test loads the file
 * afresh, so no test depends on another having run first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/tests/TestSupport.h"
#include "printer/ProfileJson.h"
#include "printer/PrusaPrintModes.h"

using namespace Printer;

namespace {

// The build tree has the installation's shape: data/ beside bin/.
const std::filesystem::path ShippedTemplates =
    std::filesystem::path(LUMETRA_BINARY_DIR) / "data" / "printers" / "templates.json";

// The tray tests look up the same value to build their default tray.
const char* const DefaultTemplateUuid = "9b35e1a4-e3a0-4829-935e-88a09db20568";

using TestSupport::ReadFile;

// Returns the first template with that UUID, or null. The pointer points into the given vector and
// is valid only while that vector lives.
const ProfileTemplate* FindTemplate(const std::vector<ProfileTemplate>& templates,
                                    const std::string& uuid) {
    for (const ProfileTemplate& t : templates) {
        if (t.UUID() == uuid) {
            return &t;
        }
    }
    return nullptr;
}

}  // namespace

TEST(ShippedTemplates, LoadAndSaveAgainByteIdentically) {
    const auto templates = LoadProfileTemplates(ShippedTemplates);
    ASSERT_GE(templates.size(), 2u);
    // The process id in the name keeps concurrent test runs from writing the same temporary file.
    const auto saved = std::filesystem::temp_directory_path() /
                       ("lumetra_templates_" + std::to_string(::getpid()) + ".json");
    ASSERT_TRUE(SaveProfileTemplates(templates, saved));
    // Equal bytes mean the saver writes exactly the layout and number formatting of the shipped
    // file, so a load followed by a save leaves it unchanged.
    EXPECT_EQ(ReadFile(saved), ReadFile(ShippedTemplates));
    std::filesystem::remove(saved);

    for (const ProfileTemplate& t : templates) {
        // FindTemplate returns the first match, so getting t itself back shows that no earlier
        // template shares its UUID.
        EXPECT_EQ(FindTemplate(templates, t.UUID()), &t) << "UUIDs are unique: " << t.UUID();
        EXPECT_TRUE((t.VoxelSize().array() > 0.0f).all()) << t.Name();
        EXPECT_TRUE((t.Tray().Size().array() > 0.0f).all()) << t.Name();
        EXPECT_FALSE(t.MaterialConfig().materials.empty()) << t.Name();
        EXPECT_FALSE(Materials::SupportMaterialLabels(t.MaterialConfig().materials).empty())
            << t.Name() << " offers no support material";
    }
}

TEST(ShippedTemplates, DefaultTemplateMakesTheDefaultProfile) {
    const auto templates = LoadProfileTemplates(ShippedTemplates);
    const ProfileTemplate* defaultTemplate = FindTemplate(templates, DefaultTemplateUuid);
    ASSERT_NE(defaultTemplate, nullptr);
    const Profile profile(*defaultTemplate);
    EXPECT_EQ(profile.TemplateUUID(), DefaultTemplateUuid);
    // 600 x 600 dpi with layers of 1/1000 inch.
    const auto mmPerDot = [](double dpi) { return static_cast<float>(25.4 / dpi); };
    EXPECT_EQ(profile.VoxelSize(), Eigen::Vector3f(mmPerDot(600), mmPerDot(600), mmPerDot(1000)));
    EXPECT_EQ(profile.Tray().BuildVolume().min, Eigen::Vector3f::Zero());
    EXPECT_EQ(profile.Tray().BuildVolume().max, Eigen::Vector3f(192.0f, 120.0f, 100.0f));
    // Colours can be turned into ratios: the five resins of the built-in colour table exist.
    for (const char* name :
         {"Prusament Resin Model Bright Cyan", "Prusament Resin Model Bright Magenta",
          "Prusament Resin Model Bright Yellow", "Prusament Resin Model Rich Black",
          "Prusament Resin Model Alabaster White"}) {
        EXPECT_LT(Materials::FindMaterialLabel(profile.MaterialConfig().materials,
                                               {"Prusa Polymers", name}),
                  Materials::AirLabel)
            << name;
    }
}

TEST(ShippedTemplates, PrusaTemplateMatchesTheSl1Display) {
    const auto templates = LoadProfileTemplates(ShippedTemplates);
    const ProfileTemplate* sl1 = nullptr;
    // If several templates share the manufacturer, the last one is tested.
    for (const ProfileTemplate& t : templates) {
        if (t.Manufacturer() == "Prusa") {
            sl1 = &t;
        }
    }
    ASSERT_NE(sl1, nullptr);
    const Profile profile(*sl1);
    const auto [hasMode, mode] = profile.GetKeyValue<std::string>("mode");
    ASSERT_TRUE(hasMode);
    const Prusa::PrintModeConfig& config = Prusa::ModeConfig(Prusa::ModeFromDisplayName(mode));
    // The expected layer height comes from the mode named in the profile's "mode" key, so the
    // template and the mode table must agree.
    EXPECT_EQ(profile.VoxelSize().z(), config.voxelSize.z()) << "layer height of the mode";
    // Layer images are tray y across and tray x down: the portrait 1440 x 2560 display.
    const Eigen::Vector3f size = profile.Tray().Size();
    // Tray size divided by voxel size, rounded, gives pixel counts, which must be exactly 1440
    // across y and 2560 down x.
    EXPECT_EQ(std::lround(size.y() / profile.VoxelSize().y()), 1440);
    EXPECT_EQ(std::lround(size.x() / profile.VoxelSize().x()), 2560);
    EXPECT_EQ(profile.MaterialConfig().materials.size(), 1u) << "an SL1 slice set has one resin";
}
