#include "voxelization/StagedExportFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "voxelization/SL1PrintInfo.h"

namespace Voxelization {

namespace fs = std::filesystem;

namespace {

constexpr const char* UnfinishedTag = ".unfinished-";
// Where the two-step replacement puts the older export while the new one moves into place.
constexpr const char* PreviousName = ".previous";
constexpr const char* StagingPurpose = "an unfinished slice export";
// The longest process id and the random tail that follow a process folder's prefix: "-XXXXXX".
constexpr std::size_t ProcessFolderTail = 10 + 7;
// A marker holds one short line; anything longer is not the program's.
constexpr std::uintmax_t MaxMarkerSize = 4096;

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

bool allDigits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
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
    return times != std::string::npos && allDigits(size, 0, times) &&
           allDigits(size, times + 1, size.size());
}

bool isConfigFileName(const std::string& name) {
    return name == "config.ini" || name == "config.json" || name == "prusaslicer.ini";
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

// A layer image name of any index, for a slice set that has no "config.ini" yet.
bool isLayerImageName(const std::string& name, const std::string& stem) {
    const std::string tail = ".png";
    return name.size() >= stem.size() + 5 + tail.size() && name.rfind(stem, 0) == 0 &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
           allDigits(name, stem.size(), name.size() - tail.size());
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

std::string refusal(const fs::path& target, const std::string& reason) {
    return "\"" + target.string() + "\" is not the folder of an earlier slice export (" + reason +
           "); the export does not replace it. Choose another name.";
}

// An entry of a folder that the slice writer does not write.
struct ForeignEntry {
    std::string name;
    fs::file_type type = fs::file_type::none;
};

std::string describe(const ForeignEntry& entry) {
    const std::string quoted = "\"" + Base::Excerpt(entry.name) + "\"";
    if (entry.type == fs::file_type::symlink) {
        return quoted + " is a symbolic link, which the export never writes";
    }
    return "the export does not write " + quoted;
}

// Collects the foreign entry that comes first by name, so that the answer does not depend on the
// order the system lists a folder in.
class FirstForeignEntry {
public:
    void Note(std::string name, fs::file_type type) {
        if (!first || name < first->name) first = ForeignEntry{std::move(name), type};
    }
    const std::optional<ForeignEntry>& Get() const { return first; }

private:
    std::optional<ForeignEntry> first;
};

std::string unreadable(const std::error_code& error) {
    return "its entries cannot be read: " + error.message();
}

// The foreign entries of the "thumbnail" folder, or why it cannot be read.
std::optional<std::string> checkThumbnailFolder(const fs::path& folder, FirstForeignEntry& found) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        const fs::file_type type = it->symlink_status(error).type();
        if (error) break;
        if (type != fs::file_type::regular || !isThumbnailName(name)) {
            found.Note("thumbnail/" + name, type);
        }
    }
    if (error) return unreadable(error);
    return std::nullopt;
}

// The most bytes a name may have in `folder`, asked of the file system that holds it (or the
// nearest folder above it that exists).
std::size_t nameLimitIn(const fs::path& folder) {
    fs::path existing = folder;
    std::error_code error;
    while (existing.has_relative_path() && !fs::exists(fs::symlink_status(existing, error))) {
        existing = existing.parent_path();
    }
    const long limit = ::pathconf(existing.empty() ? "/" : existing.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : std::size_t(NAME_MAX);
}

// A target whose own name, or the names of the layer images it would hold, the file system does
// not take.
std::optional<std::string> nameLengthRefusal(const fs::path& target) {
    const std::string name = target.filename().string();
    const std::size_t limit = nameLimitIn(target.parent_path());
    const std::size_t layerName = SL1LayerFileName(SL1JobName(target), 0).size();
    if (name.size() <= limit && layerName <= limit) return std::nullopt;
    const std::string excess =
        name.size() > limit
            ? "it has " + std::to_string(name.size()) + " bytes"
            : "its layer images would have names of " + std::to_string(layerName) + " bytes";
    return "The name \"" + Base::Excerpt(name) + "\" is too long for a slice folder: " + excess +
           ", and the file system takes names of at most " + std::to_string(limit) +
           " bytes. Choose a shorter name.";
}

// The start of the staging folders' names for a target name: "." + name + ".unfinished-". When
// that, the longest process id and the random tail would not fit in a name, the name is cut (at
// a whole UTF-8 sequence) and followed by "~" and a hash of the whole name, so that staging
// folders of different long names stay apart and each still shows whose it is.
std::string stagingPrefix(const std::string& name, std::size_t limit) {
    const std::string tag = UnfinishedTag;
    if (1 + name.size() + tag.size() + ProcessFolderTail <= limit) return "." + name + tag;
    const std::string hash = Base::Format("~%08x", Base::Hash(name.c_str()));
    const std::size_t fixed = 1 + hash.size() + tag.size() + ProcessFolderTail;
    std::size_t keep = std::min(name.size(), limit > fixed ? limit - fixed : 0);
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + hash + tag;
}

// What a staging folder of the export to `name` may hold besides its marker: the folder being
// written and the older export moved aside, each with the files the writer writes.
ProcessFolderEntryTest exportEntries(const std::string& name) {
    const std::string stem = SL1JobName(name);
    return [name, stem](const fs::path& relative, bool isFolder) {
        const std::vector<std::string> parts(relative.begin(), relative.end());
        if (parts.size() == 1) return isFolder && (parts[0] == name || parts[0] == PreviousName);
        if (parts.size() == 2) {
            return isFolder ? parts[1] == "thumbnail"
                            : isConfigFileName(parts[1]) || isLayerImageName(parts[1], stem);
        }
        return parts.size() == 3 && !isFolder && parts[1] == "thumbnail" &&
               isThumbnailName(parts[2]);
    };
}

// The refusal of a resolved target, or nothing.
std::optional<std::string> refusalOf(const fs::path& target) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return "\"" + target.string() + "\" names no folder to export into.";
    }
    if (std::optional<std::string> tooLong = nameLengthRefusal(target)) return tooLong;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (!fs::exists(status)) return std::nullopt;
    if (!fs::is_directory(status)) return refusal(target, "it is not a folder");
    if (std::optional<std::string> mismatch = SliceFolderMismatch(target)) {
        return refusal(target, *mismatch);
    }
    return std::nullopt;
}

// Why the folder that stood under the target and now lies at `displaced` may not be replaced.
std::optional<std::string> displacedMismatch(const fs::path& displaced) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(displaced, error))) return "it is not a folder";
    return SliceFolderMismatch(displaced);
}

bool holdsMarker(const fs::path& folder, pid_t owner, std::string_view purpose) {
    const fs::path marker = folder / ProcessFolderMarker;
    std::error_code error;
    if (fs::symlink_status(marker, error).type() != fs::file_type::regular) return false;
    const std::uintmax_t size = fs::file_size(marker, error);
    if (error || size > MaxMarkerSize) return false;
    std::ifstream in(marker, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == ProcessFolderMarkerText(owner, purpose);
}

// The entries of a process folder other than its marker, relative to it and parents before
// children, when every one is a regular file or folder that the program writes there; nothing
// otherwise. Walked without recursion and without following links.
std::optional<std::vector<std::pair<fs::path, bool>>> ownEntries(
    const fs::path& folder, const ProcessFolderEntryTest& writes) {
    std::vector<std::pair<fs::path, bool>> entries;
    std::vector<fs::path> folders = {fs::path()};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code error;
        for (fs::directory_iterator it(folder / folders[i], error), end; it != end;
             it.increment(error)) {
            if (error) return std::nullopt;
            const fs::path relative = folders[i] / it->path().filename();
            if (relative == ProcessFolderMarker) continue;
            const fs::file_type type = it->symlink_status(error).type();
            const bool isFolder = type == fs::file_type::directory;
            if (error || (!isFolder && type != fs::file_type::regular) ||
                !writes(relative, isFolder)) {
                return std::nullopt;
            }
            entries.emplace_back(relative, isFolder);
            if (isFolder) folders.push_back(relative);
        }
        if (error) return std::nullopt;
    }
    return entries;
}

// Removes the entries that were found to be the program's, one by one: a file or folder that
// came in meanwhile keeps its folder, and with it the marker.
void removeProcessFolder(const fs::path& folder,
                         const std::vector<std::pair<fs::path, bool>>& entries) {
    bool whole = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const fs::path path = folder / it->first;
        if ((it->second ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) whole = false;
    }
    if (!whole) return;
    if (::unlink((folder / ProcessFolderMarker).c_str()) == 0) ::rmdir(folder.c_str());
}

}  // namespace

std::optional<std::string> SliceFolderMismatch(const fs::path& folder) {
    std::error_code error;
    if (fs::is_empty(folder, error) && !error) return std::nullopt;
    if (error) return unreadable(error);
    const fs::path configFile = folder / "config.ini";
    const fs::file_type configType = fs::symlink_status(configFile, error).type();
    if (configType == fs::file_type::not_found) return "it has no \"config.ini\"";
    if (configType != fs::file_type::regular) {
        return describe({"config.ini", configType});
    }
    const std::optional<SL1ConfigSummary> job = ReadSL1ConfigIni(configFile);
    if (!job) return "its \"config.ini\" is not one the export writes";
    FirstForeignEntry found;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        const fs::file_type type = it->symlink_status(error).type();
        if (error) break;
        if (name == "thumbnail" && type == fs::file_type::directory) {
            if (std::optional<std::string> failed = checkThumbnailFolder(it->path(), found)) {
                return failed;
            }
            continue;
        }
        if (type != fs::file_type::regular ||
            !(isConfigFileName(name) || isLayerImageOf(name, *job))) {
            found.Note(name, type);
        }
    }
    if (error) return unreadable(error);
    if (found.Get()) return describe(*found.Get());
    return std::nullopt;
}

bool IsSliceFolder(const fs::path& folder) { return !SliceFolderMismatch(folder); }

std::optional<std::string> ExportTargetRefusal(const fs::path& target) {
    return refusalOf(resolveTarget(target));
}

std::string ProcessFolderMarkerText(pid_t process, std::string_view purpose) {
    return "Lumetra process " + std::to_string(process) + ": " + std::string(purpose) + "\n";
}

fs::path MakeProcessFolder(const fs::path& parent, const std::string& prefix,
                           std::string_view purpose, std::error_code& error) {
    error.clear();
    std::string pattern = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    const fs::path folder = pattern;
    const fs::path marker = folder / ProcessFolderMarker;
    const std::string text = ProcessFolderMarkerText(::getpid(), purpose);
    int code = 0;
    const int file = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) {
        code = errno;
    } else {
        errno = 0;
        if (::write(file, text.data(), text.size()) != ssize_t(text.size())) {
            code = errno != 0 ? errno : EIO;
        }
        if (::close(file) != 0 && code == 0) code = errno;
    }
    if (code != 0) error = std::error_code(code, std::generic_category());
    if (error) {
        ::unlink(marker.c_str());
        ::rmdir(folder.c_str());
        return {};
    }
    return folder;
}

void RemoveFoldersOfEndedProcesses(const fs::path& parent, const std::string& prefix,
                                   std::string_view purpose, const ProcessFolderEntryTest& writes) {
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; it != end; it.increment(error)) {
        if (error) return;
        const pid_t owner = folderOwner(it->path().filename().string(), prefix);
        if (owner <= 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid() || !holdsMarker(it->path(), owner, purpose)) {
            continue;
        }
        if (const auto entries = ownEntries(it->path(), writes)) {
            removeProcessFolder(it->path(), *entries);
        }
    }
}

StagedExportFolder::StagedExportFolder(const fs::path& target, std::function<void()> beforeReplace)
    : target(resolveTarget(target)), beforeReplace(std::move(beforeReplace)) {}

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
    // Only while empty, and only folders: whatever came into them meanwhile, or took their
    // place, is not the export's.
    for (const fs::path& folder : createdParents) {
        if (::rmdir(folder.c_str()) != 0) break;
    }
    createdParents.clear();
}

bool StagedExportFolder::createParents(const fs::path& parent) {
    std::vector<fs::path> missing;  // deepest first
    std::error_code error;
    for (fs::path folder = parent; folder.has_relative_path(); folder = folder.parent_path()) {
        // A name that is not there reports "not found" as its error, too.
        if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) break;
        missing.push_back(folder);
    }
    // One by one, so that a folder someone else made meanwhile is not taken for the export's.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), 0777) == 0) {
            createdParents.insert(createdParents.begin(), *folder);
        } else if (errno != EEXIST) {
            return fail("Could not create the slice folder \"" + target.string() +
                        "\": " + systemText(errno));
        }
    }
    return true;
}

bool StagedExportFolder::Open() {
    if (const std::optional<std::string> refused = refusalOf(target)) return fail(*refused);
    const std::string name = target.filename().string();
    const fs::path parent = target.parent_path();
    if (!createParents(parent)) return false;
    const std::string prefix = stagingPrefix(name, nameLimitIn(parent));
    RemoveFoldersOfEndedProcesses(parent, prefix, StagingPurpose, exportEntries(name));

    std::error_code error;
    staging = MakeProcessFolder(parent, prefix, StagingPurpose, error);
    if (error) {
        return fail("Could not create the slice folder \"" + target.string() +
                    "\": " + error.message());
    }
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
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (!fs::exists(status)) {
        // A folder that appeared meanwhile is replaced only when empty.
        if (::rename(writePath.c_str(), target.c_str()) != 0) {
            const int code = errno;
            removeStaging();
            return fail("Could not replace the slice folder \"" + target.string() +
                        "\": " + systemText(code));
        }
        removeStaging();
        createdParents.clear();
        return true;
    }
    if (!fs::is_directory(status)) {
        removeStaging();
        return fail(refusal(target, "it is not a folder"));
    }
    if (beforeReplace) beforeReplace();
    return replaceTarget();
}

bool StagedExportFolder::replaceTarget() {
    // One step swaps the folders, so that a kill at any moment leaves either the older export
    // or the new one under the name. File systems without the exchange take two renames.
    if (::renameat2(AT_FDCWD, writePath.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        const int code = errno;
        if (code == EINVAL || code == ENOSYS || code == ENOTSUP) return replaceTargetInTwoSteps();
        removeStaging();
        return fail("Could not replace the slice folder \"" + target.string() +
                    "\": " + systemText(code));
    }
    // What stood under the name now lies in the staging folder, where nothing else writes: it is
    // judged there, with everything written into it up to the exchange, and put back unless it
    // is an earlier export.
    if (const std::optional<std::string> mismatch = displacedMismatch(writePath)) {
        if (::renameat2(AT_FDCWD, writePath.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) !=
            0) {
            const int code = errno;
            const fs::path kept = writePath;
            staging.clear();
            writePath.clear();
            return fail(refusal(target, *mismatch) + " It could not be put back (" +
                        systemText(code) + "), so it was kept in \"" + kept.string() + "\".");
        }
        removeStaging();
        return fail(refusal(target, *mismatch));
    }
    // The older export now lies in the staging folder and goes with it.
    removeStaging();
    createdParents.clear();
    return true;
}

bool StagedExportFolder::replaceTargetInTwoSteps() {
    const std::string replaceFailure =
        "Could not replace the slice folder \"" + target.string() + "\": ";
    const fs::path previous = staging / PreviousName;
    if (::rename(target.c_str(), previous.c_str()) != 0) {
        const int code = errno;
        removeStaging();
        return fail(replaceFailure + systemText(code));
    }
    if (const std::optional<std::string> mismatch = displacedMismatch(previous)) {
        if (::rename(previous.c_str(), target.c_str()) != 0) {
            const int code = errno;
            staging.clear();
            writePath.clear();
            return fail(refusal(target, *mismatch) + " It could not be put back (" +
                        systemText(code) + "), so it was kept in \"" + previous.string() + "\".");
        }
        removeStaging();
        return fail(refusal(target, *mismatch));
    }
    if (::rename(writePath.c_str(), target.c_str()) != 0) {
        const int code = errno;
        if (::rename(previous.c_str(), target.c_str()) != 0) {
            // The older export is kept where it lies rather than removed with the rest.
            staging.clear();
            writePath.clear();
            return fail(replaceFailure + systemText(code) + "; the older export was kept in \"" +
                        previous.string() + "\".");
        }
        removeStaging();
        return fail(replaceFailure + systemText(code));
    }
    removeStaging();
    createdParents.clear();
    return true;
}

}  // namespace Voxelization
