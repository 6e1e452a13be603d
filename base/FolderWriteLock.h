// Writing a file by replacing it: the temporary files that are written beside a file before they
// take its place, the flushes around the rename, and what is left of them when a run is killed.
// Used by the profile, template and material savers, the project save and the slice export.
//
// Every temporary carries a tag in its name that only this program writes (TemporaryPrefix, six
// random letters or digits, and the archive library's own ".XXXXXX" after them), and only such
// files are ever removed: backups, copies and other programs' temporaries beside a file stay,
// whatever they are called. The names do not carry the target's name, so a target of any length
// the file system takes can be written.
//
// A run holds a shared lock on the folder (flock) while it writes temporaries there; a run that
// gets the exclusive lock knows that nobody else of this program is writing into the folder, so
// the temporaries it finds then were left by runs that have ended. The lock ends with the
// process, however it ends, and it holds across processes of other containers on this computer.
// Where the file system takes no such lock, or another program holds the folder's lock longer
// than the run waits, nothing is removed and writing goes on without the lock.
//
// A file that a replacement takes out of a target's place, which may hold what a user or
// another program wrote, lies under a name of its own (DisplacedPath) that the clean-up never
// removes: it keeps it under the target's first free backup name instead, and says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace Base {

class FolderWriteLock {
public:
    // How long a run waits for the shared lock unless told otherwise: long enough for another
    // run's clean-up, short enough that a program which keeps the folder locked does not hold up
    // a save (or the quit that waits for it).
    static constexpr std::chrono::milliseconds DefaultWait{5000};
    static constexpr const char* TemporaryPrefix = ".lumetra-saving-";

    // A file that an interrupted replacement left out of its target's place, kept by the
    // clean-up under the target's first free backup name.
    struct KeptFile {
        std::filesystem::path target;
        std::filesystem::path backup;
        // What the user is told of it.
        std::string Text() const;
    };

    // Takes the shared lock on folder, waiting at most `wait` while another run holds the
    // exclusive one. When no other run holds the lock, first removes the temporaries of ended
    // runs (regular files of this user named as temporaries) and keeps the displaced files they
    // left as backups. A folder that cannot be opened is not locked; writing into it will fail
    // as it would have.
    explicit FolderWriteLock(const std::filesystem::path& folder,
                             std::chrono::milliseconds wait = DefaultWait);
    ~FolderWriteLock();
    FolderWriteLock(const FolderWriteLock&) = delete;
    FolderWriteLock& operator=(const FolderWriteLock&) = delete;

    // Whether the shared lock is held (false where the file system takes none, or the wait ran
    // out).
    bool Locked() const { return locked; }

    // What the clean-up kept as backups (each also logged as a warning).
    const std::vector<KeptFile>& Kept() const { return kept; }

    // Creates a new temporary file in the folder, open for writing, with mode (less the umask).
    // Its descriptor and its path, or -1 with errno set.
    int CreateTemporary(std::filesystem::path& temporary, mode_t mode = 0666) const;

    // After a rename into the folder has put `renamed` in place: flushes the folder's entries to
    // the disk, so that the rename survives a power cut (FlushFolderAfterRename).
    bool FlushAfterRename(const std::filesystem::path& renamed) const;

    // True for the name of a temporary that a run of this program writes.
    static bool IsTemporaryName(const std::string& name);

    // A new name beside target for the file that a replacement is about to take out of target's
    // place: "<target>.lumetra-displaced-<process>-<count>".
    static std::filesystem::path DisplacedPath(const std::filesystem::path& target);

private:
    std::filesystem::path path;
    int folder = -1;
    bool locked = false;
    std::vector<KeptFile> kept;
};

// After a rename into folder has put `renamed` in place: flushes the folder's entries to the
// disk. A failure does not undo the save (the file is in place, and the system writes the entry
// in its own time), so it is logged as a warning naming both, and nothing else; a file system
// that does not flush folders at all is not told. True when flushed.
bool FlushFolderAfterRename(const std::filesystem::path& folder,
                            const std::filesystem::path& renamed);

}  // namespace Base
