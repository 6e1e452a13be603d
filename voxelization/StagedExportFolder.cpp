#include "voxelization/StagedExportFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "base/Logger.h"
#include "voxelization/SL1PrintInfo.h"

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

// "thumbnail" + width + "x" + height + ".png", as the writer names the pictures it is given.
bool isThumbnailName(const std::string& name) {
    const std::string lead = "thumbnail", tail = ".png";
    if (name.size() <= lead.size() + tail.size() || name.rfind(lead, 0) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string size = name.substr(lead.size(), name.size() - lead.size() - tail.size());
    const std::size_t times = size.find('x');
    const auto digits = [&](std::size_t from, std::size_t to) {
        if (from >= to) return false;
        for (std::size_t i = from; i < to; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(size[i]))) return false;
        }
        return true;
    };
    return times != std::string::npos && digits(0, times) && digits(times + 1, size.size());
}

bool isRegularFile(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::regular && !error;
}

bool isThumbnailFolder(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) return false;
        if (!isRegularFile(*it) || !isThumbnailName(it->path().filename().string())) return false;
    }
    return !error;
}

// A layer image of the job: the writer's name for an index below the layer count. The job name
// in "config.ini" has the folder name's line breaks as spaces.
bool isLayerImageOf(const std::string& name, const SL1ConfigSummary& job) {
    if (name.size() <= job.jobName.size()) return false;
    std::string stem = name.substr(0, job.jobName.size());
    std::replace_if(
        stem.begin(), stem.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    if (stem != job.jobName) return false;
    const std::size_t digitsEnd = name.find('.', job.jobName.size());
    if (digitsEnd == std::string::npos || digitsEnd - job.jobName.size() > 19) return false;
    std::uint64_t layer = 0;
    for (std::size_t i = job.jobName.size(); i < digitsEnd; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        layer = layer * 10 + std::uint64_t(name[i] - '0');
    }
    return layer < job.layerCount &&
           SL1LayerFileName(name.substr(0, job.jobName.size()), layer) == name;
}

// The process that created a folder named prefix + process id + "-" + anything; 0 when the name
// carries none.
pid_t folderOwner(const std::string& name, const std::string& prefix) {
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

std::string systemText(int code) { return std::generic_category().message(code); }

std::string refusal(const fs::path& target) {
    return "\"" + target.string() +
           "\" is not the folder of an earlier slice export; the export does not replace it. "
           "Choose another name.";
}

// The refusal of a resolved target, or nothing.
std::optional<std::string> refusalOf(const fs::path& target) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return "\"" + target.string() + "\" names no folder to export into.";
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (fs::exists(status) && (!fs::is_directory(status) || !IsSliceFolder(target))) {
        return refusal(target);
    }
    return std::nullopt;
}

}  // namespace

bool IsSliceFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_empty(folder, error) && !error) return true;
    const fs::directory_entry config(folder / "config.ini", error);
    if (error || !isRegularFile(config)) return false;
    const std::optional<SL1ConfigSummary> job = ReadSL1ConfigIni(config.path());
    if (!job) return false;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) return false;
        const std::string name = it->path().filename().string();
        const fs::file_type type = it->symlink_status(error).type();
        if (error) return false;
        if (name == "thumbnail" && type == fs::file_type::directory) {
            if (!isThumbnailFolder(it->path())) return false;
            continue;
        }
        const bool written = name == "config.ini" || name == "config.json" ||
                             name == "prusaslicer.ini" || isLayerImageOf(name, *job);
        if (!written || type != fs::file_type::regular) return false;
    }
    return !error;
}

std::optional<std::string> ExportTargetRefusal(const fs::path& target) {
    return refusalOf(resolveTarget(target));
}

void RemoveFoldersOfEndedProcesses(const fs::path& parent, const std::string& prefix) {
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; it != end; it.increment(error)) {
        if (error) return;
        const pid_t owner = folderOwner(it->path().filename().string(), prefix);
        if (owner <= 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        std::error_code removal;
        fs::remove_all(it->path(), removal);
    }
}

StagedExportFolder::StagedExportFolder(const fs::path& target) : target(resolveTarget(target)) {}

StagedExportFolder::~StagedExportFolder() {
    removeStaging();
    removeCreatedParents();
}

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

void StagedExportFolder::removeCreatedParents() {
    // Only while empty: whatever came into them meanwhile is not the export's.
    for (const fs::path& folder : createdParents) {
        std::error_code removal;
        if (!fs::remove(folder, removal) && removal) break;
    }
    createdParents.clear();
}

bool StagedExportFolder::Open() {
    if (const std::optional<std::string> refused = refusalOf(target)) return fail(*refused);
    const std::string name = target.filename().string();
    const fs::path parent = target.parent_path();
    std::error_code error;
    for (fs::path missing = parent; missing.has_relative_path(); missing = missing.parent_path()) {
        // A name that is not there reports "not found" as its error, too.
        const fs::file_status status = fs::symlink_status(missing, error);
        if (status.type() != fs::file_type::not_found) break;
        createdParents.push_back(missing);
    }
    fs::create_directories(parent, error);
    if (error) {
        return fail("Could not create the slice folder \"" + target.string() +
                    "\": " + error.message());
    }
    const std::string prefix = "." + name + UnfinishedTag;
    RemoveFoldersOfEndedProcesses(parent, prefix);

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
        createdParents.clear();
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
    createdParents.clear();
    return true;
}

}  // namespace Voxelization
