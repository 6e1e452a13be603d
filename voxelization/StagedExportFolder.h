// The folder of one slice export, which ends whole or absent. The slice set is written into a
// hidden staging folder beside the target (".<name>.unfinished-<process>-XXXXXX/<name>"), and
// Commit moves it into place only when it is complete, replacing an older export in the same
// step; until then the target keeps whatever stood there. Dropping the object without a commit
// (failure, cancel, exception) removes everything the export wrote.
//
// An export only ever replaces what an earlier export wrote: a target that exists must be an
// empty folder or a folder that IsSliceFolder recognises. Anything else (a folder of the user's
// files, reached by any name or link, or a file) is refused, and nothing is written. A failed
// export also removes the parent folders it created, and only those.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Voxelization {

class StagedExportFolder {
public:
    // Resolves the target ("." and "..", trailing separators and symbolic links); touches nothing.
    explicit StagedExportFolder(const std::filesystem::path& target);
    ~StagedExportFolder();
    StagedExportFolder(const StagedExportFolder&) = delete;
    StagedExportFolder& operator=(const StagedExportFolder&) = delete;

    // Checks the target, creates its missing parents and the staging folder, and removes the
    // staging folders that earlier exports to the same name left when their process died. False,
    // with Error() saying why, when the export may not or cannot write there.
    bool Open();
    // Moves the written folder onto the target, replacing an older export; the older one is then
    // removed. False, with Error() set, when the target could not be replaced; it is left as it
    // was, and the written folder is removed with the staging folder.
    bool Commit();

    // The folder to write the slice set into; it carries the target's name.
    const std::filesystem::path& WritePath() const { return writePath; }
    const std::filesystem::path& Target() const { return target; }
    const std::string& Error() const { return error; }

private:
    bool fail(const std::string& message);
    void removeStaging();
    void removeCreatedParents();

    std::filesystem::path target;
    std::filesystem::path staging;
    std::filesystem::path writePath;
    // The parents Open created, deepest first; an export that does not commit removes them.
    std::vector<std::filesystem::path> createdParents;
    std::string error;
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

// Removes the folders in `parent` named `prefix`, a process id, "-" and anything, whose process
// no longer runs: what runs killed before they could clean up left behind. Only real folders
// owned by this user are removed, never that of a process that still runs (nor this one).
void RemoveFoldersOfEndedProcesses(const std::filesystem::path& parent, const std::string& prefix);

}  // namespace Voxelization
