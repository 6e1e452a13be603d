// The folder of one slice export, which ends whole or absent. The slice set is written into a
// hidden staging folder beside the target (".<name>.unfinished-<process>-XXXXXX/<name>", the name
// shortened in the staging folder's own name when the whole would not fit), and Commit moves it
// into place only when it is complete, replacing an older export in the same step; until then the
// target keeps whatever stood there. What was written is flushed to the disk before it moves,
// and the move after, so that a power cut leaves the older export or the whole new one. Dropping
// the object without a commit (failure, cancel, exception) removes everything the export wrote.
//
// An export only ever replaces what an earlier export wrote: a target that exists must be an
// empty folder or a folder that IsSliceFolder recognises. Anything else (a folder of the user's
// files, reached by any name or link, or a file) is refused, and nothing is written. The folder
// judged at the commit is the one the exchange displaced, so that nothing written into the target
// meanwhile is lost. Removals go entry by entry, only through what was judged the export's, and
// take the staging folder's marker last: what came in after the judging stays, and a kill at any
// moment leaves a marked folder that a later export to the name can judge again. A failed export
// also removes the empty parent folders it created, and only those.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Voxelization {

class StagedExportFolder {
public:
    // The moments of a commit that tests reach into, and the replacement that file systems
    // without the folder exchange take.
    struct CommitSteps {
        // Runs just before the written folder takes the place of an existing target.
        std::function<void()> beforeReplace;
        // Runs when the folder that stood under the target has been judged an earlier export,
        // just before it is removed; it is given where that folder lies.
        std::function<void(const std::filesystem::path& displaced)> beforeRemoval;
        // Runs with each folder once it is flushed to the disk: the staging folder with all the
        // export wrote, before anything replaces the target, then the target's folder after.
        std::function<void(const std::filesystem::path& synced)> synced;
        // False: two renames replace the target, as on file systems that cannot exchange folders.
        bool exchange = true;
    };

    // Resolves the target ("." and "..", trailing separators and symbolic links); touches nothing.
    explicit StagedExportFolder(const std::filesystem::path& target);
    StagedExportFolder(const std::filesystem::path& target, CommitSteps steps);
    ~StagedExportFolder();
    StagedExportFolder(const StagedExportFolder&) = delete;
    StagedExportFolder& operator=(const StagedExportFolder&) = delete;

    // Checks the target, creates its missing parents and the staging folder, and removes the
    // staging folders that earlier exports (to any name) left in the target's folder when their
    // process provably ended. False, with Error() saying why, when the export may not or cannot
    // write there.
    bool Open();
    // Moves the written folder onto the target, replacing an older export; the older one is then
    // removed, as far as it holds what was judged an earlier export. False, with Error() set,
    // when the target could not be replaced or what it held is not an earlier export; it is left
    // as it was, and the written folder is removed with the staging folder.
    bool Commit();

    // The folder to write the slice set into; it carries the target's name.
    const std::filesystem::path& WritePath() const { return writePath; }
    const std::filesystem::path& Target() const { return target; }
    const std::string& Error() const { return error; }
    // After a commit: what the user should know although the target was replaced (what came
    // into the older export while it was replaced, kept where it lies); empty when nothing.
    const std::string& Warning() const { return warning; }

private:
    // The folder that stood under the target, where it lies in the staging folder, and its
    // entries as the commit judged them.
    struct Displaced {
        std::string name;
        std::vector<std::pair<std::filesystem::path, bool>> entries;
    };

    bool fail(const std::string& message);
    // Flushes what the export wrote, and then the target's folder, to the disk.
    bool syncStaging();
    void syncParent();
    bool createParents(const std::filesystem::path& parent);
    bool replaceTarget();
    bool replaceTargetInTwoSteps();
    bool finishReplacement(const Displaced& displaced);
    bool removeStaging(const Displaced* displaced = nullptr);
    void removeCreatedParents();

    std::filesystem::path target;
    CommitSteps steps;
    std::filesystem::path staging;
    std::filesystem::path writePath;
    // The parents Open created, deepest first; an export that does not commit removes them.
    std::vector<std::filesystem::path> createdParents;
    std::string error;
    std::string warning;
};

// Why an export may not be written to `target`, in words for the user that name the folder;
// nothing when it may. The check that Open makes, for callers that want the answer before they
// slice; touches nothing.
std::optional<std::string> ExportTargetRefusal(const std::filesystem::path& target);

// True when the folder is empty or provably an earlier slice export: its "config.ini" is one
// that the slice writer wrote (ReadSL1ConfigIni), and every other entry is a regular file or
// folder that the writer writes for that job: the layer images of its job name and layer count,
// "config.json", "prusaslicer.ini", and a "thumbnail" folder of "thumbnail<W>x<H>.png" files.
// Symbolic links inside are never the writer's.
bool IsSliceFolder(const std::filesystem::path& folder);

// Why IsSliceFolder is false for `folder`, in words for the user: the "config.ini" that is
// missing or not the writer's, or the first entry (by name) that the writer does not write.
// Nothing when it is true.
std::optional<std::string> SliceFolderMismatch(const std::filesystem::path& folder);

// The file that marks a folder a process made for itself. Only a folder that carries it may be
// removed by a later run, and only once its owner has provably ended.
inline constexpr const char* ProcessFolderMarker = ".lumetra-folder";

// What shows later that the process which made a folder has ended: the computer (its host name
// and machine id, empty where the system has none), the boot of its kernel, the pid namespace
// that the process id belongs to, the process id, and its start time in clock ticks after boot.
struct ProcessFolderOwner {
    pid_t process = 0;
    std::string host;
    std::string machine;
    std::string boot;
    std::string pidNamespace;
    std::uint64_t started = 0;
};

// This process, or nothing when the system does not show all of it; the folders it makes are
// then never removed by another run.
std::optional<ProcessFolderOwner> ThisProcessFolderOwner();

// The marker's text: the process and what the folder is for, then the owner's proof, a line each.
std::string ProcessFolderMarkerText(const ProcessFolderOwner& owner, std::string_view purpose);

// Makes a folder in `parent` named `prefix`, this process's id, "-" and six random characters,
// readable by this user only, and puts the marker of `purpose` into it. Empty, with `error` set,
// when it cannot.
std::filesystem::path MakeProcessFolder(const std::filesystem::path& parent,
                                        const std::string& prefix, std::string_view purpose,
                                        std::error_code& error);

// Answers whether the program writes an entry of a process folder: its path relative to the
// folder and whether it is a folder (else a regular file).
using ProcessFolderEntryTest =
    std::function<bool(const std::filesystem::path& relative, bool isFolder)>;

// Removes the folders in `parent` named `prefix`, a process id, "-" and anything, whose process
// provably ended: what runs killed before they could clean up left behind. A folder is removed
// only when it is provably such a folder: a real folder owned by this user, carrying the marker
// of that process and `purpose` with the proof that it ended on this computer, and holding
// nothing else but regular files and folders that `writes` accepts. Its entries are removed one
// by one and the marker last, so that what came into it meanwhile stays, and a removal cut short
// leaves a folder the next run still recognises. Anything else, and a folder whose owner may
// still run (on this computer, in another container or on another computer that shares the
// folder) or cannot be told, is left alone.
void RemoveFoldersOfEndedProcesses(const std::filesystem::path& parent, const std::string& prefix,
                                   std::string_view purpose, const ProcessFolderEntryTest& writes);

// Removes a folder that this process made with MakeProcessFolder: the entries `writes` accepts,
// deepest first, then the marker and the folder. False when it holds anything else or an entry
// could not be removed: the folder then stays with its marker and whatever is left.
bool RemoveProcessFolder(const std::filesystem::path& folder, const ProcessFolderEntryTest& writes);

}  // namespace Voxelization
