/*
 * Collects the .exr environment maps under a list of folders and derives each map's preview image
 * path. Each root is walked depth first with an explicit stack, listing a folder's maps before its
 * subfolders and entering subfolders in the order they were listed. One set of found paths is
 * shared across roots, so a file is returned once even when roots overlap. Folders that cannot be
 * read are logged as warnings and skipped, keeping what was found elsewhere.
 */
#include "gui/preview/EnvironmentMaps.h"

#include <set>
#include <system_error>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Gui {

namespace {

void Warn(const std::filesystem::path& folder, const std::error_code& error) {
    BaseLogger.Log(Base::Logger::Severity::Warning,
                   Base::Format("Environment map folder %s skipped: %s", folder.string().c_str(),
                                error.message().c_str()),
                   "", 0);
}

// Iterative walk with an explicit stack: no recursion on deep trees, and an unreadable folder
// costs only itself.
void Scan(const std::filesystem::path& root, std::vector<std::filesystem::path>& maps,
          std::set<std::filesystem::path>& seen) {
    std::error_code error;
    // A root that is missing or not a folder is skipped without a warning.
    if (!std::filesystem::is_directory(root, error)) return;
    std::vector<std::filesystem::path> pending = {root};
    // Holds the canonical folders of this root only, so it blocks a link loop within one walk.
    std::set<std::filesystem::path> visited;
    while (!pending.empty()) {
        const std::filesystem::path folder = std::move(pending.back());
        pending.pop_back();
        // A link loop would otherwise walk forever.
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
        // When canonicalising fails, the folder is still listed but not recorded as visited.
        if (!error && !visited.insert(canonical).second) continue;
        std::filesystem::directory_iterator entries(folder, error);
        if (error) {
            Warn(folder, error);
            continue;
        }
        std::vector<std::filesystem::path> subfolders;
        for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            // An increment error ends this folder's listing; entries found so far are kept and a
            // warning is logged below.
            if (error) break;
            const std::filesystem::directory_entry& entry = *entries;
            std::error_code typeError;
            // is_directory follows symbolic links, so linked folders are walked too; an entry
            // whose type cannot be read counts as neither a folder nor a file.
            if (entry.is_directory(typeError)) {
                subfolders.push_back(entry.path());
            } else if (entry.is_regular_file(typeError) && entry.path().extension() == ".exr") {
                if (seen.insert(entry.path()).second) maps.push_back(entry.path());
            }
        }
        if (error) Warn(folder, error);
        // Reversed onto the stack, so folders are walked in the order they were listed.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
}

}  // namespace

std::vector<std::filesystem::path> FindEnvironmentMaps(
    const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> maps;
    std::set<std::filesystem::path> seen;
    // Roots are scanned in the given order, so maps keep that order.
    for (const std::filesystem::path& folder : folders) Scan(folder, maps, seen);
    return maps;
}

std::filesystem::path EnvironmentMapThumbnail(const std::filesystem::path& map) {
    std::filesystem::path thumbnail = map;
    // Drops only the last extension before the suffix is added: "sky/dawn.exr" becomes
    // "sky/dawn_preview.png".
    thumbnail.replace_extension();
    thumbnail += "_preview.png";
    return thumbnail;
}

}  // namespace Gui
