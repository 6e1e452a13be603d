#include "materials/FileReplacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>

#include "base/FolderWriteLock.h"
#include "base/Logger.h"

namespace Materials {

namespace {

std::string systemText(int code) { return std::generic_category().message(code); }

// Writes all of bytes and flushes them to the disk; 0, or the system's error code.
int writeAndSync(int file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ::fsync(file) == 0 ? 0 : errno;
}

bool isRegularOrMissing(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return S_ISREG(info.st_mode);
}

// Puts temporary in target's place in one step: exchanged with the file there, or moved to the
// free name. 0, or the system's error code (EINVAL and the like where the file system cannot).
int exchangeOrMove(const std::filesystem::path& temporary, const std::filesystem::path& target,
                   bool& exchanged) {
    // A file that comes or goes under the name meanwhile is taken as it is found.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
            0) {
            exchanged = true;
            return 0;
        }
        if (errno != ENOENT) return errno;
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            exchanged = false;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

bool cannotExchange(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

// Where the file system renames only by replacing: the file under the name is judged where it
// lies, and a backup asked for is a second link to it, made before the rename.
Replacement replaceInTwoSteps(const std::filesystem::path& temporary,
                              const std::filesystem::path& target,
                              const ReplacementOptions& options) {
    Replacement result;
    std::error_code error;
    if (options.keepDisplaced && std::filesystem::exists(target, error) &&
        options.keepDisplaced(target)) {
        try {
            result.backup = Base::LinkBackup(target);
        } catch (const std::filesystem::filesystem_error& failure) {
            result.failure = "what " + target.string() + " holds could not be kept as a backup (" +
                             failure.code().message() + ")";
            return result;
        }
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        result.failure = target.string() + " could not be replaced: " + systemText(errno);
        if (result.backup) ::unlink(result.backup->c_str());
        result.backup.reset();
        return result;
    }
    result.written = true;
    return result;
}

// The file that stood under the name lies at displaced: kept as a backup or let go. When it
// cannot be kept, the exchange is undone.
Replacement settleDisplaced(const std::filesystem::path& displaced,
                            const std::filesystem::path& target,
                            const ReplacementOptions& options) {
    Replacement result;
    std::string failure;
    if (!isRegularOrMissing(displaced)) {
        failure = target.string() + " is not a regular file";
    } else if (options.keepDisplaced && options.keepDisplaced(displaced)) {
        try {
            result.backup = Base::MoveToBackupOf(displaced, target);
            result.written = true;
            return result;
        } catch (const std::filesystem::filesystem_error& error) {
            failure = "what " + target.string() + " held could not be kept as a backup (" +
                      error.code().message() + ")";
        }
    } else {
        ::unlink(displaced.c_str());
        result.written = true;
        return result;
    }
    if (::renameat2(AT_FDCWD, displaced.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        // Both renames within one folder failing in a row leaves nothing better than to say
        // where the file lies: under a name that the next write keeps as a backup.
        result.failure = failure + "; what " + target.string() + " held lies in " +
                         displaced.string() + " (" + systemText(errno) + ")";
        result.inPlace = true;
        return result;
    }
    ::unlink(displaced.c_str());
    result.failure = failure;
    return result;
}

// Puts the written temporary in target's place. It first takes a name of its own that the
// clean-up never removes, so that whatever it displaces, which may be another program's edit,
// never lies under a temporary's name, even when the run is killed right after.
Replacement replaceWith(const std::filesystem::path& temporary, const std::filesystem::path& target,
                        const ReplacementOptions& options) {
    const std::filesystem::path pending = Base::FolderWriteLock::DisplacedPath(target);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, pending.c_str(), RENAME_NOREPLACE) !=
        0) {
        const int code = errno;
        // A file system that renames only by replacing cannot exchange either; a target whose
        // name leaves no room for more has no room for a backup name either.
        if (cannotExchange(code) || code == ENAMETOOLONG) {
            Replacement result = replaceInTwoSteps(temporary, target, options);
            if (!result.written) ::unlink(temporary.c_str());
            return result;
        }
        ::unlink(temporary.c_str());
        Replacement result;
        result.failure = target.string() + " could not be replaced: " + systemText(code);
        return result;
    }
    bool exchanged = false;
    const int code = exchangeOrMove(pending, target, exchanged);
    if (cannotExchange(code)) {
        Replacement result = replaceInTwoSteps(pending, target, options);
        if (!result.written) ::unlink(pending.c_str());
        return result;
    }
    if (code != 0) {
        ::unlink(pending.c_str());
        Replacement result;
        result.failure = target.string() + " could not be replaced: " + systemText(code);
        return result;
    }
    if (exchanged) return settleDisplaced(pending, target, options);
    Replacement result;
    result.written = true;
    return result;
}

}  // namespace

// A symbolic link is written through: the file it leads to is replaced and the link stays. A
// chain longer than the system follows is left to fail as the system decides.
std::filesystem::path WriteTarget(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    std::error_code error;
    for (int depth = 0; depth < 40 && std::filesystem::is_symlink(target, error); ++depth) {
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

Replacement ReplaceFile(const std::filesystem::path& link, std::string_view bytes,
                        const ReplacementOptions& options) {
    const std::filesystem::path target = WriteTarget(link);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const Base::FolderWriteLock lock(folder, options.lockWait);
    Replacement result;
    result.kept = lock.Kept();
    if (!isRegularOrMissing(target)) {
        result.failure = target.string() + " is not a regular file";
        return result;
    }
    std::filesystem::path temporary;
    const int file = lock.CreateTemporary(temporary);
    if (file < 0) {
        result.failure =
            "no new file can be created in " + folder.string() + ": " + systemText(errno);
        return result;
    }
    int code = writeAndSync(file, bytes);
    if (::close(file) != 0 && code == 0) code = errno;
    if (code != 0) {
        ::unlink(temporary.c_str());
        result.failure =
            "the new file " + temporary.string() + " could not be written: " + systemText(code);
        return result;
    }
    const Base::FileStamp stamp = Base::WrittenStamp(temporary, bytes);
    if (options.steps.synced) options.steps.synced(temporary);
    if (options.steps.beforeReplace) options.steps.beforeReplace();

    Replacement replaced = replaceWith(temporary, target, options);
    replaced.kept = std::move(result.kept);
    if (replaced.written || replaced.inPlace) replaced.stamp = stamp;
    if (!replaced.written) return replaced;
    if (options.steps.afterReplace) options.steps.afterReplace();
    if (lock.FlushAfterRename(target) && options.steps.synced) options.steps.synced(folder);
    return replaced;
}

bool ReplaceFileContents(const std::filesystem::path& path,
                         const std::function<void(std::ostream&)>& write) {
    std::ostringstream stream;
    write(stream);
    if (!stream) return false;
    return ReplaceFile(path, stream.str()).written;
}

}  // namespace Materials
