/*
 * Holds one fixed table of settings per Prusa print mode, built when the program starts, and
 * answers lookups by mode value or by display name. ModeConfig hands out a reference into that
 * table. ModeFromDisplayName uppercases the text and compares it with the three names, so "fast",
 * "Fast" and "FAST" all give PrintMode::Fast.
 */
#include "printer/PrusaPrintModes.h"

#include <stdexcept>
#include <unordered_map>

#include "base/StringUtils.h"

namespace Printer::Prusa {

namespace {

using PrintModeTable = std::unordered_map<PrintMode, PrintModeConfig>;

// All modes share the same x and y pitch, so a mode's voxelSize differs only in z, which is its
// layerHeight argument: 0.1 for Fast, 0.025 for UltraDetail.
PrintModeConfig MakeConfig(PrintMode mode, const char* displayName, const char* printProfile,
                           float layerHeight, std::int32_t exposureTime,
                           std::int32_t firstLayerExposureTime, float headFrontDiameter,
                           float headPenetration, float headWidth, float pillarDiameter) {
    PrintModeConfig config;
    config.mode = mode;
    config.displayName = displayName;
    config.printProfile = printProfile;
    config.voxelSize = Eigen::Vector3f(0.047f, 0.047f, layerHeight);
    config.exposureTime = exposureTime;
    config.firstLayerExposureTime = firstLayerExposureTime;
    config.supportHeadFrontDiameter = headFrontDiameter;
    config.supportHeadPenetration = headPenetration;
    config.supportHeadWidth = headWidth;
    config.supportPillarDiameter = pillarDiameter;
    return config;
}

// Keyed by the enum value. Each display name here, uppercased, is the text ModeFromDisplayName
// compares against, so a renamed mode has to change in both places.
const PrintModeTable PrintModeTableInstance = {
    {PrintMode::Fast,
     MakeConfig(PrintMode::Fast, "Fast", "0.1 Fast", 0.1f, 13, 45, 0.5f, 0.5f, 3.0f, 1.3f)},
    {PrintMode::Normal,
     MakeConfig(PrintMode::Normal, "Normal", "0.05 Normal", 0.05f, 6, 35, 0.4f, 0.4f, 3.0f, 1.0f)},
    {PrintMode::UltraDetail, MakeConfig(PrintMode::UltraDetail, "UltraDetail", "0.025 UltraDetail",
                                        0.025f, 5, 35, 0.4f, 0.4f, 2.0f, 1.0f)},
};

}  // namespace

const PrintModeConfig& ModeConfig(PrintMode mode) {
    try {
        // at throws std::out_of_range for a value absent from the table, such as
        // static_cast<PrintMode>(3). The catch turns that into std::invalid_argument, the
        // exception the header promises.
        return PrintModeTableInstance.at(mode);
    } catch (const std::out_of_range&) {
        throw std::invalid_argument("Unknown Prusa print mode!");
    }
}

PrintMode ModeFromDisplayName(std::string_view text) {
    const std::string upper = Base::Uppercase(std::string(text));
    if (upper == "FAST") {
        return PrintMode::Fast;
    }
    if (upper == "NORMAL") {
        return PrintMode::Normal;
    }
    if (upper == "ULTRADETAIL") {
        return PrintMode::UltraDetail;
    }
    // The text comes from a profile and ends up in export failures and the log.
    throw std::invalid_argument("Invalid Prusa print mode name: " + Base::Excerpt(text));
}

}  // namespace Printer::Prusa
