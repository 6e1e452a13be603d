/*
 * Checks the fixed print-mode table: each of the three modes has one configuration record with
 * display name, print-profile name, voxel size, exposure times and support geometry, and
 * ModeConfig returns a reference into a single table. ModeFromDisplayName maps a name back to its
 * mode, ignoring letter case but not spaces. Both lookups throw std::invalid_argument on bad
 * input, with fixed message formats.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "printer/PrusaPrintModes.h"

using namespace Printer::Prusa;

TEST(PrusaPrintModes, TableHoldsTheThreeModes) {
    struct Case {
        PrintMode mode;
        const char* displayName;
        const char* printProfile;
        float layerHeight;
        int exposure, firstExposure;
        float headFront, headPenetration, headWidth, pillar;
    };
    // Voxel size is 0.047 in x and y in every row, with z equal to the layer height that also
    // begins the print-profile name.
    const Case cases[] = {
        {PrintMode::Fast, "Fast", "0.1 Fast", 0.1f, 13, 45, 0.5f, 0.5f, 3.0f, 1.3f},
        {PrintMode::Normal, "Normal", "0.05 Normal", 0.05f, 6, 35, 0.4f, 0.4f, 3.0f, 1.0f},
        {PrintMode::UltraDetail, "UltraDetail", "0.025 UltraDetail", 0.025f, 5, 35, 0.4f, 0.4f,
         2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const PrintModeConfig& config = ModeConfig(c.mode);
        EXPECT_EQ(config.mode, c.mode);
        EXPECT_EQ(config.displayName, c.displayName);
        EXPECT_EQ(config.printProfile, c.printProfile);
        EXPECT_EQ(config.voxelSize, Eigen::Vector3f(0.047f, 0.047f, c.layerHeight));
        EXPECT_EQ(config.exposureTime, c.exposure);
        EXPECT_EQ(config.firstLayerExposureTime, c.firstExposure);
        EXPECT_EQ(config.supportHeadFrontDiameter, c.headFront);
        EXPECT_EQ(config.supportHeadPenetration, c.headPenetration);
        EXPECT_EQ(config.supportHeadWidth, c.headWidth);
        EXPECT_EQ(config.supportPillarDiameter, c.pillar);
        // The display name maps back to the same mode.
        EXPECT_EQ(ModeFromDisplayName(config.displayName), c.mode);
        // Comparing addresses checks that a second lookup returns the same record, not a fresh
        // one.
        EXPECT_EQ(&ModeConfig(c.mode), &config) << "one table for the whole run";
    }
}

TEST(PrusaPrintModes, NamesResolveIgnoringCaseOnly) {
    for (const char* name : {"fast", "Fast", "FAST"}) {
        EXPECT_EQ(ModeFromDisplayName(name), PrintMode::Fast) << name;
    }
    EXPECT_EQ(ModeFromDisplayName("ultradetail"), PrintMode::UltraDetail);
    EXPECT_EQ(ModeFromDisplayName("nOrMaL"), PrintMode::Normal);
    // Inner spaces, leading or trailing spaces, the empty string and unknown words all throw, and
    // the message repeats the short name in full.
    for (const std::string name : {"Ultra Detail", " Normal", "Normal ", "", "Turbo"}) {
        try {
            ModeFromDisplayName(name);
            ADD_FAILURE() << "accepted '" << name << "'";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid Prusa print mode name: " + name);
        }
    }
    // A profile's text of any length gives a message of one short line.
    try {
        // The name is 2^20 copies of m followed by a newline and four letters, 1048576 + 5 =
        // 1048581 bytes; the message keeps only the first 80 bytes, then states the full length.
        ModeFromDisplayName(std::string(1 << 20, 'm') + "\nnext");
        ADD_FAILURE() << "accepted a long name";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Invalid Prusa print mode name: " +
                                                 std::string(80, 'm') + "... (1048581 bytes, cut)");
    }
}

TEST(PrusaPrintModes, UnknownModeValueIsRejected) {
    // Values outside the three named modes, above and below, are cast in and must throw with a
    // fixed message.
    for (const int value : {3, -1}) {
        try {
            ModeConfig(static_cast<PrintMode>(value));
            ADD_FAILURE() << value;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unknown Prusa print mode!");
        }
    }
}
