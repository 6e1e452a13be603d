#include "base/FolderWriteLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/Logger.h"

namespace Base {

namespace {

int lockInterrupted(int descriptor, int operation) {
    int result;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The names first, the removals after: the folder is not changed while it is read.
void removeLeftBehind(int folder, const std::string& path,
                      const FolderWriteLock::LeftBehindTest& leftBehind) {
    const int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) return;
    DIR* entries = ::fdopendir(scan);
    if (entries == nullptr) {
        ::close(scan);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && leftBehind(name)) names.push_back(name);
    }
    ::closedir(entries);
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;
        }
        if (::unlinkat(folder, name.c_str(), 0) == 0) {
            BaseLogger.Log(Logger::Severity::Debug,
                           "Removed \"" + path + "/" + name + "\", left by a run that ended.",
                           std::string(), 0);
        }
    }
}

}  // namespace

FolderWriteLock::FolderWriteLock(const std::filesystem::path& path,
                                 const LeftBehindTest& leftBehind) {
    const std::filesystem::path name = path.empty() ? std::filesystem::path(".") : path;
    folder = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    if (lockInterrupted(folder, LOCK_EX | LOCK_NB) == 0) {
        removeLeftBehind(folder, name.string(), leftBehind);
    } else if (errno != EWOULDBLOCK) {
        // No locks here: nothing can tell a temporary of an ended run from one being written.
        return;
    }
    // Turning the exclusive lock into a shared one lets go of it for a moment; another run that
    // takes it then finds nothing of this one yet.
    lockInterrupted(folder, LOCK_SH);
}

FolderWriteLock::~FolderWriteLock() {
    if (folder >= 0) ::close(folder);
}

int FolderWriteLock::SyncFolder() const {
    if (folder < 0) return EBADF;
    return ::fsync(folder) == 0 ? 0 : errno;
}

}  // namespace Base
