#include "base/FolderWriteLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Logger.h"
#include "base/RegularFile.h"

namespace Base {

namespace {

constexpr const char* DisplacedTag = ".lumetra-displaced-";
constexpr std::size_t RandomLength = 6;
// Between two tries for the lock: a clean-up of another run ends within a few of them.
constexpr std::chrono::milliseconds LockRetry{10};

std::string systemText(int code) { return std::generic_category().message(code); }

bool allAlphanumeric(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    return std::all_of(text.begin() + std::ptrdiff_t(from),
                       text.begin() + std::ptrdiff_t(from + count),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::string randomTail() {
    static constexpr char Characters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{(std::uint64_t(std::random_device{}()) << 32) ^
                                        std::uint64_t(::getpid())};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof Characters - 2);
    std::string tail(RandomLength, 'x');
    for (char& c : tail) c = Characters[pick(engine)];
    return tail;
}

// The target's name of "<target>.lumetra-displaced-<process>-<count>", or empty.
std::string displacedTarget(const std::string& name) {
    const std::size_t tag = name.rfind(DisplacedTag);
    if (tag == std::string::npos || tag == 0) return {};
    const std::string rest = name.substr(tag + std::char_traits<char>::length(DisplacedTag));
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || !allDigits(rest.substr(0, dash)) ||
        !allDigits(rest.substr(dash + 1))) {
        return {};
    }
    return name.substr(0, tag);
}

// Tries for the lock until `wait` has passed: flock itself waits without a bound. True when it
// is held; false with errno set otherwise (EWOULDBLOCK when the wait ran out).
bool lockWithin(int descriptor, int operation, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(descriptor, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, LockRetry));
    }
}

bool isOwnRegularFile(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// The names first, the changes after: the folder is not changed while it is read.
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) return names;
    DIR* entries = ::fdopendir(scan);
    if (entries == nullptr) {
        ::close(scan);
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
    return names;
}

// Temporaries go; a displaced file may hold what a user wrote, so it is kept as a backup of its
// target, and told.
std::vector<FolderWriteLock::KeptFile> cleanUp(int folder, const std::filesystem::path& path) {
    std::vector<FolderWriteLock::KeptFile> kept;
    for (const std::string& name : namesIn(folder)) {
        if (FolderWriteLock::IsTemporaryName(name)) {
            if (isOwnRegularFile(folder, name) && ::unlinkat(folder, name.c_str(), 0) == 0) {
                BaseLogger.Log(
                    Logger::Severity::Debug,
                    "Removed \"" + (path / name).string() + "\", left by a run that ended.",
                    std::string(), 0);
            }
            continue;
        }
        const std::string target = displacedTarget(name);
        if (target.empty() || !isOwnRegularFile(folder, name)) continue;
        try {
            const FolderWriteLock::KeptFile file{path / target,
                                                 MoveToBackupOf(path / name, path / target)};
            BaseLogger.Log(Logger::Severity::Warning, file.Text(), std::string(), 0);
            kept.push_back(file);
        } catch (const std::filesystem::filesystem_error& error) {
            BaseLogger.Log(Logger::Severity::Warning,
                           "A save of \"" + (path / target).string() +
                               "\" was cut short; the version it left lies in \"" +
                               (path / name).string() + "\" (" + error.code().message() + ").",
                           std::string(), 0);
        }
    }
    return kept;
}

bool flushOrTell(int folder, const std::filesystem::path& path,
                 const std::filesystem::path& renamed) {
    const int code = folder < 0 ? errno : ::fsync(folder) == 0 ? 0 : errno;
    // EINVAL: a file system that does not flush folders, which writes the entry in its own time.
    if (code != 0 && code != EINVAL) {
        BaseLogger.Log(Logger::Severity::Warning,
                       "The folder " + path.string() + " could not be flushed to the disk after " +
                           renamed.string() + " was written: " + systemText(code),
                       std::string(), 0);
    }
    return code == 0;
}

}  // namespace

FolderWriteLock::FolderWriteLock(const std::filesystem::path& name, std::chrono::milliseconds wait)
    : path(name.empty() ? std::filesystem::path(".") : name) {
    folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    if (lockWithin(folder, LOCK_EX, std::chrono::milliseconds(0))) {
        kept = cleanUp(folder, path);
    } else if (errno != EWOULDBLOCK) {
        // No locks here: nothing can tell a temporary of an ended run from one being written.
        return;
    }
    // Turning the exclusive lock into a shared one lets go of it for a moment; another run that
    // takes it then finds nothing of this one yet.
    locked = lockWithin(folder, LOCK_SH, wait);
    if (!locked && errno == EWOULDBLOCK) {
        BaseLogger.Log(Logger::Severity::Warning,
                       "The folder " + path.string() +
                           " stayed locked by another program; writing into it without removing "
                           "what ended runs left there.",
                       std::string(), 0);
    }
}

FolderWriteLock::~FolderWriteLock() {
    if (folder >= 0) ::close(folder);
}

std::string FolderWriteLock::KeptFile::Text() const {
    return "A save of \"" + target.string() +
           "\" was cut short; the version it left is kept as \"" + backup.string() + "\".";
}

int FolderWriteLock::CreateTemporary(std::filesystem::path& temporary, mode_t mode) const {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path / (TemporaryPrefix + randomTail());
        const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file >= 0 || errno != EEXIST) return file;
    }
    return -1;
}

bool FolderWriteLock::FlushAfterRename(const std::filesystem::path& renamed) const {
    if (folder < 0) return FlushFolderAfterRename(path, renamed);
    return flushOrTell(folder, path, renamed);
}

// TemporaryPrefix and six letters or digits; the archive library writes its own temporary beside
// the file it is given, named after it with ".XXXXXX" more.
bool FolderWriteLock::IsTemporaryName(const std::string& name) {
    const std::string prefix = TemporaryPrefix;
    if (name.rfind(prefix, 0) != 0) return false;
    const std::size_t tail = prefix.size() + RandomLength;
    if (!allAlphanumeric(name, prefix.size(), RandomLength)) return false;
    return name.size() == tail || (name.size() == tail + 1 + RandomLength && name[tail] == '.' &&
                                   allAlphanumeric(name, tail + 1, RandomLength));
}

std::filesystem::path FolderWriteLock::DisplacedPath(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path displaced = target;
    displaced += DisplacedTag + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return displaced;
}

bool FlushFolderAfterRename(const std::filesystem::path& folder,
                            const std::filesystem::path& renamed) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = flushOrTell(descriptor, folder, renamed);
    if (descriptor >= 0) ::close(descriptor);
    return flushed;
}

}  // namespace Base
