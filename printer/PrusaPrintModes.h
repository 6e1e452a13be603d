// Print modes of the Prusa SL1 resin printer: layer height, pixel pitch, exposure times and
// support dimensions per mode. A Prusa profile stores its mode's display name in its "mode"
// property; the SL1 exporter and the profile settings page resolve it here.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <string_view>

namespace Printer::Prusa {

enum class PrintMode : std::int32_t { Fast = 0, Normal = 1, UltraDetail = 2 };

struct PrintModeConfig {
    PrintMode mode = PrintMode::Normal;
    std::string displayName;
    std::string printProfile;
    Eigen::Vector3f voxelSize = Eigen::Vector3f::Zero();  // x, y pixel pitch; z layer height (mm)
    std::int32_t exposureTime = 0;                        // seconds
    std::int32_t firstLayerExposureTime = 0;              // seconds
    float supportHeadFrontDiameter = 0.0f;
    float supportHeadPenetration = 0.0f;
    float supportHeadWidth = 0.0f;
    float supportPillarDiameter = 0.0f;
};

// The settings of mode; throws std::invalid_argument "Unknown Prusa print mode!" for a value
// that is not a mode. The reference stays valid for the life of the program.
const PrintModeConfig& ModeConfig(PrintMode mode);

// The mode named by text, ignoring ASCII case; throws std::invalid_argument
// "Invalid Prusa print mode name: <text>" otherwise, with text cut short by Base::Excerpt.
PrintMode ModeFromDisplayName(std::string_view text);

}  // namespace Printer::Prusa
