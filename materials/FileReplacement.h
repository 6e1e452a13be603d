// Writing a file as a whole: the content goes to a temporary file in the target's folder, which
// is flushed to the disk and then takes the target's place by a rename, so a failed or
// interrupted save, or a power cut after it, never leaves a truncated file behind. The rename
// exchanges the two files where the file system can, so that the file that stood under the name
// at that moment is what the caller judges (kept as a backup, or let go); until it is judged it
// lies under a name of its own, which a run killed meanwhile leaves for the next write to keep as
// a backup. Temporaries that a killed run left in the folder are removed by the next write into
// it (Base::FolderWriteLock).
// Used by the materials, template and profile savers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FolderWriteLock.h"
#include "base/RegularFile.h"

namespace Materials {

// The moments of a replacement that tests reach into.
struct ReplacementSteps {
    // Runs with each path once it is flushed to the disk: the new file, then, after the rename,
    // the folder.
    std::function<void(const std::filesystem::path& synced)> synced;
    // Run just before the new file takes the target's place, and just after.
    std::function<void()> beforeReplace;
    std::function<void()> afterReplace;
};

struct ReplacementOptions {
    // Asked about the file that stood under the name at the moment the new file took its place,
    // while it lies beside it (Base::FolderWriteLock::DisplacedPath): true keeps it under the first
    // free backup name of the target (Base::UnusedBackupPath), false lets it go. Without it, the
    // old file goes.
    std::function<bool(const std::filesystem::path& displaced)> keepDisplaced;
    ReplacementSteps steps;
    // How long the write waits for the folder's lock (Base::FolderWriteLock) before it writes
    // without it.
    std::chrono::milliseconds lockWait = Base::FolderWriteLock::DefaultWait;
};

struct Replacement {
    bool written = false;
    // Why not, in words for the user; the target is then as it was unless inPlace.
    std::string failure;
    // Not written, and yet the new file stands under the name: what it displaced could neither be
    // kept as a backup nor put back, and lies where the failure says.
    bool inPlace = false;
    // The new file as written (Base::WrittenStamp), when it stands under the name.
    Base::FileStamp stamp;
    // Where the displaced file is kept, when keepDisplaced asked for it.
    std::optional<std::filesystem::path> backup;
    // What earlier writes into the folder, cut short, left out of their targets' places, kept as
    // backups by this one (written or not).
    std::vector<Base::FolderWriteLock::KeptFile> kept;
    explicit operator bool() const { return written; }
};

// Writes bytes to a temporary file beside path and puts it in path's place. A symbolic link at
// path is written through: the temporary file lies beside the file it leads to and replaces that
// file. A target that exists and is not a regular file is not replaced.
Replacement ReplaceFile(const std::filesystem::path& path, std::string_view bytes,
                        const ReplacementOptions& options = {});

// Calls write on a stream and replaces path with what it wrote, as ReplaceFile does, when the
// stream is still good afterwards. Returns false otherwise, or when the file could not be
// replaced; the target is then as it was. Exceptions from write are passed on, nothing written.
bool ReplaceFileContents(const std::filesystem::path& path,
                         const std::function<void(std::ostream&)>& write);

// The file that ReplaceFileContents(path, ...) replaces: path, or the end of the chain of
// symbolic links at path (relative links taken from the folder of the link).
std::filesystem::path WriteTarget(const std::filesystem::path& path);

}  // namespace Materials
