#include "voxelization/StagedExportFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

#include "base/Logger.h"

namespace Voxelization {

namespace fs = std::filesystem;

namespace {

constexpr const char* UnfinishedTag = ".unfinished-";

// "dir/." and "dir/sub/.." name dir itself, "part.sl1/" names part.sl1, and a symbolic link
// names the folder it points to: the export replaces what the user sees under the name.
fs::path resolveTarget(const fs::path& path) {
    if (path.empty()) return {};
    std::error_code error;
    fs::path resolved = fs::absolute(path, error);
    if (!error) {
        fs::path canonical = fs::weakly_canonical(resolved, error);
        resolved = error ? resolved.lexically_normal() : std::move(canonical);
    }
    while (resolved.has_relative_path() && resolved.filename().empty()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

bool isLayerImageName(const std::string& name) {
    constexpr std::size_t ext = 4;  // ".png"
    if (name.size() < ext + 5 || name.compare(name.size() - ext, ext, ".png") != 0) return false;
    for (std::size_t i = name.size() - ext - 5; i < name.size() - ext; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

bool isThumbnailFolder(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) return false;
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(error) || it->is_symlink(error) ||
            name.rfind("thumbnail", 0) != 0 || it->path().extension() != ".png") {
            return false;
        }
    }
    return !error;
}

// The process that created a staging folder, from its name; 0 when the name carries none.
pid_t stagingOwner(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return 0;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos) return 0;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i])) || pid > 100000000) return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

// Staging folders of earlier exports to the same name whose process no longer runs: a kill
// between the first layer and the commit leaves them behind.
void removeAbandonedStaging(const fs::path& parent, const std::string& prefix) {
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; it != end; it.increment(error)) {
        if (error) return;
        const pid_t owner = stagingOwner(it->path().filename().string(), prefix);
        if (owner <= 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        std::error_code removal;
        fs::remove_all(it->path(), removal);
    }
}

std::string systemText(int code) { return std::generic_category().message(code); }

std::string refusal(const fs::path& target) {
    return "\"" + target.string() +
           "\" is not the folder of an earlier slice export; the export does not replace it. "
           "Choose another name.";
}

}  // namespace

bool IsSliceFolder(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) return false;
        const std::string name = it->path().filename().string();
        if (it->is_symlink(error)) return false;
        if (name == "thumbnail" && it->is_directory(error)) {
            if (!isThumbnailFolder(it->path())) return false;
            continue;
        }
        const bool known = name == "config.ini" || name == "config.json" ||
                           name == "prusaslicer.ini" || isLayerImageName(name);
        if (!known || !it->is_regular_file(error)) return false;
    }
    return !error;
}

StagedExportFolder::StagedExportFolder(const fs::path& target) : target(resolveTarget(target)) {}

StagedExportFolder::~StagedExportFolder() { removeStaging(); }

bool StagedExportFolder::fail(const std::string& message) {
    error = message;
    return false;
}

void StagedExportFolder::removeStaging() {
    if (staging.empty()) return;
    std::error_code removal;
    fs::remove_all(staging, removal);
    if (removal) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       "Could not remove the unfinished export \"" + staging.string() +
                           "\": " + removal.message(),
                       std::string(), 0);
    }
    staging.clear();
    writePath.clear();
}

bool StagedExportFolder::Open() {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return fail("\"" + target.string() + "\" names no folder to export into.");
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (fs::exists(status) && (!fs::is_directory(status) || !IsSliceFolder(target))) {
        return fail(refusal(target));
    }
    const fs::path parent = target.parent_path();
    fs::create_directories(parent, error);
    if (error) {
        return fail("Could not create the slice folder \"" + target.string() +
                    "\": " + error.message());
    }
    const std::string prefix = "." + name + UnfinishedTag;
    removeAbandonedStaging(parent, prefix);

    std::string pattern = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail("Could not create the slice folder \"" + target.string() +
                    "\": " + systemText(errno));
    }
    staging = pattern;
    writePath = staging / name;
    fs::create_directory(writePath, error);
    if (error) {
        return fail("Could not create the slice folder \"" + target.string() +
                    "\": " + error.message());
    }
    return true;
}

bool StagedExportFolder::Commit() {
    if (writePath.empty()) return fail("The slice folder was never opened.");
    const std::string replaceFailure =
        "Could not replace the slice folder \"" + target.string() + "\": ";
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (!fs::exists(status)) {
        // A folder that appeared meanwhile is replaced only when empty.
        if (::rename(writePath.c_str(), target.c_str()) != 0) {
            const int code = errno;
            removeStaging();
            return fail(replaceFailure + systemText(code));
        }
        removeStaging();
        return true;
    }
    if (!fs::is_directory(status) || !IsSliceFolder(target)) {
        removeStaging();
        return fail(refusal(target));
    }
    // One step swaps the folders, so that a kill at any moment leaves either the older export
    // or the new one under the name. File systems without the exchange take two renames.
    if (::renameat2(AT_FDCWD, writePath.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        const int code = errno;
        if (code != EINVAL && code != ENOSYS && code != ENOTSUP) {
            removeStaging();
            return fail(replaceFailure + systemText(code));
        }
        const fs::path previous = staging / ".previous";
        if (::rename(target.c_str(), previous.c_str()) != 0) {
            const int renameCode = errno;
            removeStaging();
            return fail(replaceFailure + systemText(renameCode));
        }
        if (::rename(writePath.c_str(), target.c_str()) != 0) {
            const int renameCode = errno;
            if (::rename(previous.c_str(), target.c_str()) != 0) {
                // The older export is kept where it lies rather than removed with the rest.
                const fs::path kept = previous;
                staging.clear();
                return fail(replaceFailure + systemText(renameCode) +
                            "; the older export was kept in \"" + kept.string() + "\".");
            }
            removeStaging();
            return fail(replaceFailure + systemText(renameCode));
        }
    }
    // The older export now lies in the staging folder and goes with it.
    removeStaging();
    return true;
}

}  // namespace Voxelization
