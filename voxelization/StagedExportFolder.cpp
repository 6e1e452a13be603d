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

#include "base/FolderWriteLock.h"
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
// A marker holds a few short lines; anything longer is not the program's.
constexpr std::uintmax_t MaxMarkerSize = 4096;

// The entries of a folder, relative to it, parents before children, each with whether it is a
// folder (else a regular file).
using FolderEntries = std::vector<std::pair<fs::path, bool>>;

// The file a commit creates in its staging folder before anything is moved into it: from then
// on a folder there may be what stood under the target, which only the commit's check may judge
// an earlier export. Its name differs from the target's, which the written folder carries.
std::string commitStateName(const std::string& targetName) {
    const std::string name = ".replacing";
    return targetName == name ? name + "-" : name;
}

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

// The foreign entries of the "thumbnail" folder, or why it cannot be read; its own entries go
// to `entries`.
std::optional<std::string> checkThumbnailFolder(const fs::path& folder, FirstForeignEntry& found,
                                                FolderEntries& entries) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        const fs::file_type type = it->symlink_status(error).type();
        if (error) break;
        if (type != fs::file_type::regular || !isThumbnailName(name)) {
            found.Note("thumbnail/" + name, type);
        } else {
            entries.emplace_back(fs::path("thumbnail") / name, false);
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

// What the slice writer writes into the folder it is given, by name: the configuration files,
// layer images of any index (their count is not known before "config.ini" is written) and a
// "thumbnail" folder of pictures. Relative to that folder.
ProcessFolderEntryTest writerEntries(const std::string& stem) {
    return [stem](const fs::path& relative, bool isFolder) {
        const std::vector<std::string> parts(relative.begin(), relative.end());
        if (parts.size() == 1) {
            return isFolder ? parts[0] == "thumbnail"
                            : isConfigFileName(parts[0]) || isLayerImageName(parts[0], stem);
        }
        return parts.size() == 2 && !isFolder && parts[0] == "thumbnail" &&
               isThumbnailName(parts[1]);
    };
}

// A folder as the commit judges it: why it is not an earlier slice export, or nothing and the
// entries it was found to hold, which are all that may be removed of it.
struct SliceFolderJudgement {
    std::optional<std::string> mismatch;
    FolderEntries entries;
};

SliceFolderJudgement judgeSliceFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_empty(folder, error) && !error) return {};
    if (error) return {unreadable(error), {}};
    const fs::path configFile = folder / "config.ini";
    const fs::file_type configType = fs::symlink_status(configFile, error).type();
    if (configType == fs::file_type::not_found) return {"it has no \"config.ini\"", {}};
    if (configType != fs::file_type::regular) {
        return {describe({"config.ini", configType}), {}};
    }
    const std::optional<SL1ConfigSummary> job = ReadSL1ConfigIni(configFile);
    if (!job) return {"its \"config.ini\" is not one the export writes", {}};
    FirstForeignEntry found;
    FolderEntries entries;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        const fs::file_type type = it->symlink_status(error).type();
        if (error) break;
        if (name == "thumbnail" && type == fs::file_type::directory) {
            entries.emplace_back(name, true);
            if (std::optional<std::string> failed =
                    checkThumbnailFolder(it->path(), found, entries)) {
                return {failed, {}};
            }
            continue;
        }
        if (type != fs::file_type::regular ||
            !(isConfigFileName(name) || isLayerImageOf(name, *job))) {
            found.Note(name, type);
        } else {
            entries.emplace_back(name, false);
        }
    }
    if (error) return {unreadable(error), {}};
    if (found.Get()) return {describe(*found.Get()), {}};
    return {std::nullopt, std::move(entries)};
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

// The folder that stood under the target and now lies at `displaced`, judged as the commit does.
SliceFolderJudgement judgeDisplaced(const fs::path& displaced) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(displaced, error))) return {"it is not a folder", {}};
    return judgeSliceFolder(displaced);
}

std::string readSmallFile(const fs::path& file, std::uintmax_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::string text(limit + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return text;
}

std::string firstLine(const fs::path& file) {
    const std::string text = readSmallFile(file, 256);
    return text.substr(0, text.find('\n'));
}

bool parseNumber(const std::string& text, std::uint64_t& number) {
    if (text.empty() || text.size() > 19 || !allDigits(text, 0, text.size())) return false;
    number = std::stoull(text);
    return true;
}

// A process as /proc/<pid>/stat shows it: its id and its start time in clock ticks after boot
// (the 22nd field, counted past the command name, which may hold spaces and parentheses).
struct ProcessStat {
    std::uint64_t pid = 0;
    std::uint64_t started = 0;
};

std::optional<ProcessStat> readProcessStat(const fs::path& file) {
    const std::string text = readSmallFile(file, 4096);
    const std::size_t open = text.find(" (");
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    ProcessStat stat;
    if (!parseNumber(text.substr(0, open), stat.pid)) return std::nullopt;
    std::vector<std::string> fields;  // from the 3rd on
    std::size_t from = close + 1;
    while (fields.size() < 20) {
        from = text.find_first_not_of(' ', from);
        if (from == std::string::npos) return std::nullopt;
        const std::size_t to = std::min(text.find_first_of(" \n", from), text.size());
        fields.push_back(text.substr(from, to - from));
        from = to;
    }
    if (!parseNumber(fields[19], stat.started)) return std::nullopt;
    return stat;
}

std::string markerHeadline(pid_t process, std::string_view purpose) {
    return "Lumetra process " + std::to_string(process) + ": " + std::string(purpose) + "\n";
}

// The owner that the marker in `folder` names, when it is the marker of `process` and `purpose`
// with its whole proof; a marker without it (as older versions wrote) proves nothing.
std::optional<ProcessFolderOwner> readMarker(const fs::path& folder, pid_t process,
                                             std::string_view purpose) {
    const fs::path marker = folder / ProcessFolderMarker;
    std::error_code error;
    if (fs::symlink_status(marker, error).type() != fs::file_type::regular) return std::nullopt;
    const std::string text = readSmallFile(marker, MaxMarkerSize);
    if (text.size() > MaxMarkerSize) return std::nullopt;
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos) return std::nullopt;
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    const char* const keys[] = {"host: ", "machine: ", "boot: ", "pid namespace: ", "started: "};
    if (lines.size() != 1 + std::size(keys)) return std::nullopt;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const std::string& line = lines[i + 1];
        if (line.rfind(keys[i], 0) != 0) return std::nullopt;
        values.push_back(line.substr(std::string_view(keys[i]).size()));
    }
    ProcessFolderOwner owner{process, values[0], values[1], values[2], values[3], 0};
    if (!parseNumber(values[4], owner.started)) return std::nullopt;
    // Read back exactly as written, or it is not this program's marker.
    if (ProcessFolderMarkerText(owner, purpose) != text) return std::nullopt;
    return owner;
}

// Whether the process that made a folder has provably ended. Only this computer, this boot and
// this pid namespace can look a process up: one of another computer (sharing a network folder or
// a carried disk) or of a container or sandbox beside this one may run under any number, unseen.
bool ownerEnded(const ProcessFolderOwner& owner, const ProcessFolderOwner& self) {
    if (owner.process <= 0 || owner.host != self.host || owner.machine != self.machine) {
        return false;
    }
    // Every process of an earlier boot of this computer has ended. Host names repeat between
    // computers, so the machine id must tell this one apart.
    if (owner.boot != self.boot) return !self.machine.empty();
    if (owner.pidNamespace != self.pidNamespace) return false;
    if (::kill(owner.process, 0) != 0 && errno == ESRCH) return true;
    // A process that started at another time took the number over after the owner ended.
    const std::optional<ProcessStat> now =
        readProcessStat("/proc/" + std::to_string(owner.process) + "/stat");
    return now && now->pid == std::uint64_t(owner.process) && now->started != owner.started;
}

// The entries of a process folder below `under` (relative to the folder), parents before
// children, when every one is a regular file or folder that `writes` accepts (given the path
// relative to `under`); nothing otherwise. Walked without recursion and without following links.
std::optional<FolderEntries> ownEntries(const fs::path& folder, const fs::path& under,
                                        const ProcessFolderEntryTest& writes) {
    FolderEntries entries;
    std::vector<fs::path> folders = {fs::path()};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code error;
        for (fs::directory_iterator it(folder / under / folders[i], error), end; it != end;
             it.increment(error)) {
            if (error) return std::nullopt;
            const fs::path relative = folders[i] / it->path().filename();
            if (under.empty() && relative == ProcessFolderMarker) continue;
            const fs::file_type type = it->symlink_status(error).type();
            const bool isFolder = type == fs::file_type::directory;
            if (error || (!isFolder && type != fs::file_type::regular) ||
                !writes(relative, isFolder)) {
                return std::nullopt;
            }
            entries.emplace_back(under / relative, isFolder);
            if (isFolder) folders.push_back(relative);
        }
        if (error) return std::nullopt;
    }
    return entries;
}

// Removes the judged entries of a process folder, then its marker and the folder itself, so that
// a run killed at any moment leaves the folder marked while anything of it remains. Deepest
// first, each slice folder's "config.ini" after the rest of that folder, and the commit's state
// file (`stateFile`) after the folders it tells how to judge: what a removal cut short leaves is
// judged as before by the next run. Once something cannot be removed (or `whole` is false:
// something was not judged), those vouching entries, the marker and the folder stay. True when
// the folder is gone.
bool removeJudged(const fs::path& folder, FolderEntries entries, const std::string& stateFile,
                  bool whole = true) {
    const auto depth = [](const fs::path& relative) {
        return std::distance(relative.begin(), relative.end());
    };
    const auto vouches = [&](const fs::path& relative) {
        return (depth(relative) == 2 && relative.filename() == "config.ini") ||
               (!stateFile.empty() && relative == stateFile);
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const auto depthA = depth(a.first), depthB = depth(b.first);
        if (depthA != depthB) return depthA > depthB;
        return !vouches(a.first) && vouches(b.first);
    });
    for (const auto& [relative, isFolder] : entries) {
        if (!whole && vouches(relative)) continue;
        const fs::path path = folder / relative;
        if ((isFolder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) whole = false;
    }
    if (!whole) return false;
    // Whatever came in beside the judged entries keeps the marker with it.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (it->path().filename() != ProcessFolderMarker) return false;
    }
    if (error) return false;
    return ::unlink((folder / ProcessFolderMarker).c_str()) == 0 && ::rmdir(folder.c_str()) == 0;
}

// Judges what a proven ended export left in its staging folder, as its commit would have: the
// folder it was writing, by the writer's names, until the commit began; from then on, each folder
// there (the written one, or what stood under the target) only when the commit's check finds it
// an earlier export, since it may be a user's folder that a kill or a failed swap-back left
// there. The entries to remove, or nothing when anything there is not the export's.
std::optional<FolderEntries> judgeLeftStaging(const fs::path& folder, const std::string& name) {
    const std::string stateFile = commitStateName(name);
    FolderEntries entries;
    std::vector<std::string> folders;
    bool committing = false;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (entry == ProcessFolderMarker) continue;
        const fs::file_type type = it->symlink_status(error).type();
        if (error) return std::nullopt;
        if (entry == stateFile && type == fs::file_type::regular) {
            committing = true;
            entries.emplace_back(entry, false);
        } else if (type == fs::file_type::directory && (entry == name || entry == PreviousName)) {
            folders.push_back(entry);
        } else {
            return std::nullopt;
        }
    }
    if (error) return std::nullopt;
    for (const std::string& entry : folders) {
        entries.emplace_back(entry, true);
        if (committing) {
            SliceFolderJudgement judged = judgeSliceFolder(folder / entry);
            if (judged.mismatch) return std::nullopt;
            for (auto& [relative, isFolder] : judged.entries) {
                entries.emplace_back(entry / relative, isFolder);
            }
        } else {
            if (entry != name) return std::nullopt;
            const std::optional<FolderEntries> written =
                ownEntries(folder, entry, writerEntries(SL1JobName(name)));
            if (!written) return std::nullopt;
            entries.insert(entries.end(), written->begin(), written->end());
        }
    }
    return entries;
}

using ProcessFolderJudge = std::function<std::optional<FolderEntries>(const fs::path& folder)>;

void removeFoldersOfEndedProcesses(const fs::path& parent, const std::string& prefix,
                                   std::string_view purpose, const ProcessFolderJudge& judge,
                                   const std::string& stateFile) {
    const std::optional<ProcessFolderOwner> self = ThisProcessFolderOwner();
    if (!self) return;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; it != end; it.increment(error)) {
        if (error) return;
        const pid_t process = folderOwner(it->path().filename().string(), prefix);
        if (process <= 0) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const std::optional<ProcessFolderOwner> owner = readMarker(it->path(), process, purpose);
        if (!owner || !ownerEnded(*owner, *self)) continue;
        if (const std::optional<FolderEntries> entries = judge(it->path())) {
            removeJudged(it->path(), *entries, stateFile);
        }
    }
}

// The target name of a staging folder that another export left, by what lies in it: the one
// folder besides the older export's ".previous". Empty when there is none (killed before the
// folder was made, or after it was moved into place), nothing when it cannot be told.
std::optional<std::string> stagedTargetName(const fs::path& folder) {
    std::optional<std::string> name = std::string();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (entry == PreviousName || it->symlink_status(error).type() != fs::file_type::directory) {
            if (error) return std::nullopt;
            continue;
        }
        if (!name->empty()) return std::nullopt;
        name = entry;
    }
    if (error) return std::nullopt;
    // Of a target named as the commit's state file, only that file may be left.
    if (name->empty() && fs::exists(folder / commitStateName(".replacing"), error)) {
        name = ".replacing";
    }
    return name;
}

// Removes the staging folders in parent that exports of any name left when their process
// provably ended, each judged as an export to its own name judges it.
void removeLeftStagingFolders(const fs::path& parent, std::size_t nameLimit) {
    const std::optional<ProcessFolderOwner> self = ThisProcessFolderOwner();
    if (!self) return;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; it != end; it.increment(error)) {
        if (error) return;
        const std::string entry = it->path().filename().string();
        const std::size_t tag = entry.rfind(UnfinishedTag);
        if (entry.empty() || entry[0] != '.' || tag == std::string::npos) continue;
        const std::string prefix = entry.substr(0, tag + std::string_view(UnfinishedTag).size());
        const pid_t process = folderOwner(entry, prefix);
        if (process <= 0) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const std::optional<ProcessFolderOwner> owner =
            readMarker(it->path(), process, StagingPurpose);
        if (!owner || !ownerEnded(*owner, *self)) continue;
        const std::optional<std::string> name = stagedTargetName(it->path());
        if (!name || (!name->empty() && stagingPrefix(*name, nameLimit) != prefix)) continue;
        if (const std::optional<FolderEntries> entries = judgeLeftStaging(it->path(), *name)) {
            removeJudged(it->path(), *entries, commitStateName(*name));
        }
    }
}

}  // namespace

std::optional<std::string> SliceFolderMismatch(const fs::path& folder) {
    return judgeSliceFolder(folder).mismatch;
}

bool IsSliceFolder(const fs::path& folder) { return !SliceFolderMismatch(folder); }

std::optional<std::string> ExportTargetRefusal(const fs::path& target) {
    return refusalOf(resolveTarget(target));
}

std::optional<ProcessFolderOwner> ThisProcessFolderOwner() {
    ProcessFolderOwner self;
    self.process = ::getpid();
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    self.host = host;
    self.machine = firstLine("/etc/machine-id");
    self.boot = firstLine("/proc/sys/kernel/random/boot_id");
    std::error_code error;
    self.pidNamespace = fs::read_symlink("/proc/self/ns/pid", error).string();
    // A /proc of another pid namespace would show other processes under the same numbers.
    const std::optional<ProcessStat> stat = readProcessStat("/proc/self/stat");
    if (error || self.boot.empty() || self.pidNamespace.empty() || !stat ||
        stat->pid != std::uint64_t(self.process)) {
        return std::nullopt;
    }
    self.started = stat->started;
    return self;
}

std::string ProcessFolderMarkerText(const ProcessFolderOwner& owner, std::string_view purpose) {
    return markerHeadline(owner.process, purpose) + "host: " + owner.host +
           "\nmachine: " + owner.machine + "\nboot: " + owner.boot +
           "\npid namespace: " + owner.pidNamespace +
           "\nstarted: " + std::to_string(owner.started) + "\n";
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
    // Without the proof, no other run will ever take the folder for a dead one's.
    const std::optional<ProcessFolderOwner> self = ThisProcessFolderOwner();
    const std::string text =
        self ? ProcessFolderMarkerText(*self, purpose) : markerHeadline(::getpid(), purpose);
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
    removeFoldersOfEndedProcesses(
        parent, prefix, purpose,
        [&](const fs::path& folder) { return ownEntries(folder, {}, writes); }, {});
}

bool RemoveProcessFolder(const fs::path& folder, const ProcessFolderEntryTest& writes) {
    const std::optional<FolderEntries> entries = ownEntries(folder, {}, writes);
    return entries && removeJudged(folder, *entries, {});
}

StagedExportFolder::StagedExportFolder(const fs::path& target)
    : StagedExportFolder(target, CommitSteps{}) {}

StagedExportFolder::StagedExportFolder(const fs::path& target, CommitSteps steps)
    : target(resolveTarget(target)), steps(std::move(steps)) {}

StagedExportFolder::~StagedExportFolder() {
    // Also reached while an allocation failure unwinds the export; the removal's own allocations
    // may fail then. What stays is a marked folder, as after a kill, which a later export to the
    // name judges again.
    try {
        removeStaging();
        removeCreatedParents();
    } catch (...) {
    }
}

bool StagedExportFolder::fail(const std::string& message) {
    error = message;
    return false;
}

// Removes the staging folder: the folder being written as far as it holds what the writer
// writes, the older export as the commit judged it, the commit's state file, and the marker
// last. Anything else stays, and with it the marker. True when the staging folder is gone.
bool StagedExportFolder::removeStaging(const Displaced* displaced) {
    if (staging.empty()) return true;
    const std::string name = target.filename().string();
    const std::string stateFile = commitStateName(name);
    FolderEntries entries;
    bool judged = true;
    std::error_code error;
    for (fs::directory_iterator it(staging, error), end; it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (entry == ProcessFolderMarker) continue;
        const fs::file_type type = it->symlink_status(error).type();
        if (error) break;
        if (entry == stateFile && type == fs::file_type::regular) {
            entries.emplace_back(entry, false);
            continue;
        }
        if (type == fs::file_type::directory && displaced != nullptr && entry == displaced->name) {
            entries.emplace_back(entry, true);
            for (const auto& [relative, isFolder] : displaced->entries) {
                entries.emplace_back(entry / relative, isFolder);
            }
            continue;
        }
        if (type == fs::file_type::directory && entry == name) {
            if (const auto written = ownEntries(staging, entry, writerEntries(SL1JobName(name)))) {
                entries.emplace_back(entry, true);
                entries.insert(entries.end(), written->begin(), written->end());
                continue;
            }
        }
        judged = false;
    }
    const bool removed = removeJudged(staging, std::move(entries), stateFile, judged && !error);
    if (!removed) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       "Kept \"" + staging.string() +
                           "\": it holds what the export did not write, or what could not be "
                           "removed.",
                       std::string(), 0);
    }
    staging.clear();
    writePath.clear();
    return removed;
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
    const std::size_t nameLimit = nameLimitIn(parent);
    const std::string prefix = stagingPrefix(name, nameLimit);
    removeLeftStagingFolders(parent, nameLimit);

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

// One flush of the whole file system: thousands of layer images are on the disk sooner that way
// than file by file.
bool StagedExportFolder::syncStaging() {
    int code = 0;
    const int folder = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::syncfs(folder) != 0) code = errno;
    if (folder >= 0) ::close(folder);
    if (code != 0) {
        removeStaging();
        return fail("Could not write the slice folder \"" + target.string() +
                    "\": " + systemText(code));
    }
    if (steps.synced) steps.synced(staging);
    return true;
}

// The export is in place already: a folder that cannot be flushed is told and leaves the rename
// to the system's own time (Base::FlushFolderAfterRename).
void StagedExportFolder::syncParent() {
    const fs::path parent = target.parent_path();
    if (Base::FlushFolderAfterRename(parent, target) && steps.synced) steps.synced(parent);
}

bool StagedExportFolder::Commit() {
    if (writePath.empty()) return fail("The slice folder was never opened.");
    warning.clear();
    if (!syncStaging()) return false;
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
        syncParent();
        removeStaging();
        createdParents.clear();
        return true;
    }
    if (!fs::is_directory(status)) {
        removeStaging();
        return fail(refusal(target, "it is not a folder"));
    }
    // From here on a folder in the staging folder may be what stood under the target: a run that
    // finds the staging folder after a kill judges it as the commit does.
    const fs::path stateFile = staging / commitStateName(target.filename().string());
    const int state = ::open(stateFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (state < 0 || ::close(state) != 0) {
        const int code = errno;
        removeStaging();
        return fail("Could not replace the slice folder \"" + target.string() +
                    "\": " + systemText(code));
    }
    if (steps.beforeReplace) steps.beforeReplace();
    return replaceTarget();
}

bool StagedExportFolder::replaceTarget() {
    if (!steps.exchange) return replaceTargetInTwoSteps();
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
    SliceFolderJudgement judged = judgeDisplaced(writePath);
    if (judged.mismatch) {
        if (::renameat2(AT_FDCWD, writePath.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) !=
            0) {
            const int code = errno;
            const fs::path kept = writePath;
            staging.clear();
            writePath.clear();
            return fail(refusal(target, *judged.mismatch) + " It could not be put back (" +
                        systemText(code) + "), so it was kept in \"" + kept.string() + "\".");
        }
        removeStaging();
        return fail(refusal(target, *judged.mismatch));
    }
    return finishReplacement({target.filename().string(), std::move(judged.entries)});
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
    SliceFolderJudgement judged = judgeDisplaced(previous);
    if (judged.mismatch) {
        if (::rename(previous.c_str(), target.c_str()) != 0) {
            const int code = errno;
            staging.clear();
            writePath.clear();
            return fail(refusal(target, *judged.mismatch) + " It could not be put back (" +
                        systemText(code) + "), so it was kept in \"" + previous.string() + "\".");
        }
        removeStaging();
        return fail(refusal(target, *judged.mismatch));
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
    return finishReplacement({PreviousName, std::move(judged.entries)});
}

// The older export lies in the staging folder and goes with it, as far as it holds what was
// judged: what came into it since (a program that still had it open) is not the export's.
bool StagedExportFolder::finishReplacement(const Displaced& displaced) {
    syncParent();
    const fs::path kept = staging;
    if (steps.beforeRemoval) steps.beforeRemoval(staging / displaced.name);
    if (!removeStaging(&displaced)) {
        warning = "\"" + target.string() +
                  "\" was replaced, but the older export could not be removed whole: what came "
                  "into it while it was being replaced, or could not be removed, is kept in \"" +
                  kept.string() + "\".";
    }
    createdParents.clear();
    return true;
}

}  // namespace Voxelization
