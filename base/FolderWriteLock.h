// Temporary files that are written beside a file before they take its place, and what is left of
// them when a run is killed. A run holds a shared lock on the folder (flock) while it writes
// temporaries there; a run that gets the exclusive lock knows that nobody else is writing into
// the folder, so the temporaries it finds then were left by runs that have ended. The lock ends
// with the process, however it ends, and it holds across processes of other containers on this
// computer. Where the file system takes no such lock nothing is removed, and writing goes on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace Base {

class FolderWriteLock {
public:
    // Answers whether an entry of the folder, by name, is a temporary that a run of this kind
    // leaves behind.
    using LeftBehindTest = std::function<bool(const std::string& name)>;

    // Takes the shared lock on folder (waiting while another run removes what is left there).
    // When no other run holds the lock, first removes the regular files of this user whose names
    // leftBehind accepts. A folder that cannot be opened is not locked; writing into it will fail
    // as it would have.
    FolderWriteLock(const std::filesystem::path& folder, const LeftBehindTest& leftBehind);
    ~FolderWriteLock();
    FolderWriteLock(const FolderWriteLock&) = delete;
    FolderWriteLock& operator=(const FolderWriteLock&) = delete;

    // Flushes the folder's entries to the disk, so that a rename into it survives a power cut.
    // Returns 0, or the system's error code.
    int SyncFolder() const;

private:
    int folder = -1;
};

}  // namespace Base
