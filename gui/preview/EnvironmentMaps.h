// Finding the environment maps a preview scene offers: ".exr" files (extension compared exactly)
// anywhere below the given folders, and the thumbnail that may sit beside each.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Gui {

// The maps below each folder in turn, each path once. A missing folder gives nothing; a folder
// that cannot be read is skipped with a warning and the scan goes on with the rest.
std::vector<std::filesystem::path> FindEnvironmentMaps(
    const std::vector<std::filesystem::path>& folders);

// "<folder>/<stem>_preview.png" beside "<folder>/<stem>.exr".
std::filesystem::path EnvironmentMapThumbnail(const std::filesystem::path& map);

}  // namespace Gui
