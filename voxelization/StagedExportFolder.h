// The folder of one slice export, which ends whole or absent. The slice set is written into a
// hidden staging folder beside the target (".<name>.unfinished-<process>-XXXXXX/<name>"), and
// Commit moves it into place only when it is complete, replacing an older export in the same
// step; until then the target keeps whatever stood there. Dropping the object without a commit
// (failure, cancel, exception) removes everything the export wrote.
//
// An export only ever replaces its own kind of folder: a target that exists must be a folder
// holding nothing but the entries of a slice set (layer images, the configuration files and the
// "thumbnail" folder), or be empty. A name that resolves to a folder of other files ("dir/.")
// or to a file is refused, and nothing is written.
#pragma once

#include <filesystem>
#include <string>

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

    std::filesystem::path target;
    std::filesystem::path staging;
    std::filesystem::path writePath;
    std::string error;
};

// True when the folder holds nothing but what a slice export writes: files named like layer
// images (a name ending in at least five digits and ".png"), "config.ini", "config.json",
// "prusaslicer.ini" and a "thumbnail" folder of "thumbnail*.png" files. An empty folder is one.
bool IsSliceFolder(const std::filesystem::path& folder);

}  // namespace Voxelization
