/*
 * Keeps a table of named absolute paths, anchored at a root set by Init, behind an Impl pointer.
 * The table can be copied, and it answers lookups with an empty path for unknown names.
 * Registration requires Init first and throws otherwise, while lookup before Init returns an empty
 * path. Free functions list files by extension, find the per-user data, log and temporary
 * directories and the running executable, and read system memory figures from /proc.
 */
#include "base/PathManager.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Base {

// root is kept apart from the table, so relative registrations keep using the Init root even if
// "root" is later overwritten.
struct PathManagerImpl::Impl {
    std::filesystem::path root;
    std::unordered_map<std::string, std::filesystem::path> names;
};

PathManagerImpl::PathManagerImpl() = default;

// A deep copy: the two managers never share a table.
PathManagerImpl::PathManagerImpl(const PathManagerImpl& other)
    : impl(other.impl ? std::make_unique<Impl>(*other.impl) : nullptr) {}

PathManagerImpl::PathManagerImpl(PathManagerImpl&& other) noexcept = default;

// Reuses the existing Impl when there is one; an uninitialised source makes this uninitialised
// too.
PathManagerImpl& PathManagerImpl::operator=(const PathManagerImpl& other) {
    if (this == &other) return *this;
    if (!other.impl) {
        impl.reset();
    } else if (impl) {
        *impl = *other.impl;
    } else {
        impl = std::make_unique<Impl>(*other.impl);
    }
    return *this;
}

PathManagerImpl& PathManagerImpl::operator=(PathManagerImpl&& other) noexcept = default;

PathManagerImpl::~PathManagerImpl() = default;

bool PathManagerImpl::Initialized() const { return impl != nullptr; }

void PathManagerImpl::Init(const std::filesystem::path& root) {
    auto fresh = std::make_unique<Impl>();
    // weakly_canonical resolves symlinks and dot segments in the existing prefix and normalises
    // the rest, so the root need not exist yet.
    fresh->root = std::filesystem::weakly_canonical(root);
    fresh->names.emplace("root", fresh->root);
    // Built completely before replacing, so a throw from weakly_canonical keeps the old table; a
    // successful Init discards every earlier registration.
    impl = std::move(fresh);
}

void PathManagerImpl::RegisterAbsolutePath(const std::string& name,
                                           const std::filesystem::path& path) {
    if (!impl) throw std::runtime_error("PathManager is not initialized.");
    // A duplicate name replaces the earlier path.
    impl->names.insert_or_assign(name, std::filesystem::weakly_canonical(path));
}

void PathManagerImpl::RegisterRelativePath(const std::string& name,
                                           const std::filesystem::path& relativePath) {
    if (!impl) throw std::runtime_error("PathManager is not initialized.");
    // If relativePath is absolute, operator/ discards the root and the path is used as given.
    RegisterAbsolutePath(name, impl->root / relativePath);
}

std::filesystem::path PathManagerImpl::AbsolutePath(const std::string& name) const {
    // Uninitialised and unknown names both yield an empty path, which callers cannot tell apart.
    if (!impl) return {};
    const auto found = impl->names.find(name);
    return found == impl->names.end() ? std::filesystem::path() : found->second;
}

namespace {

// The extension of a file name: from the last dot on, unless that dot is the first character.
bool HasExtension(const std::filesystem::path& entry, const std::filesystem::path& extension) {
    const std::string name = entry.filename().native();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return extension.empty();
    // For example, "a.tar.gz" matches ".gz" but not ".tar.gz", and ".bashrc" or "Makefile" match
    // only an empty extension; the comparison is case-sensitive.
    return name.compare(dot, std::string::npos, extension.native()) == 0;
}

bool IsListedFile(const std::filesystem::directory_entry& entry,
                  const std::filesystem::path& extension) {
    std::error_code error;
    // status follows symlinks, so a link to a regular file is listed and a broken link is silently
    // skipped.
    const auto status = std::filesystem::status(entry.path(), error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("status", entry.path(), error);
    }
    return std::filesystem::is_regular_file(status) && HasExtension(entry.path(), extension);
}

std::filesystem::path HomeDirectory() {
    // A non-empty HOME wins; otherwise the password database entry is used, and an empty path
    // means neither had one.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return entry->pw_dir;
    }
    return {};
}

}  // namespace

std::vector<std::filesystem::path> ListFilesInDirectory(const std::filesystem::path& directory,
                                                        const std::string& extension,
                                                        bool recursive) {
    std::vector<std::filesystem::path> files;
    const auto status = std::filesystem::status(directory);  // throws on errors but not-found
    // A missing path or a non-directory gives an empty list rather than an error.
    if (!std::filesystem::exists(status) || !std::filesystem::is_directory(status)) return files;
    const std::filesystem::path wanted(extension);
    if (recursive) {
        // Default iterator options do not descend into symlinked directories; results come in
        // iteration order, unsorted.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
            if (IsListedFile(entry, wanted)) files.push_back(entry.path());
        }
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (IsListedFile(entry, wanted)) files.push_back(entry.path());
        }
    }
    return files;
}

std::filesystem::path GetAppDataDirPath() {
    std::filesystem::path dataHome;
    // A relative or empty XDG_DATA_HOME is ignored in favour of ~/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        const std::filesystem::path home = HomeDirectory();
        if (home.empty()) {
            throw std::runtime_error(
                "Unable to determine application data path for the current user.");
        }
        dataHome = home / ".local" / "share";
    }
    return dataHome / std::filesystem::path(ApplicationFolderName);
}

std::filesystem::path GetLogDirPath() {
    const std::filesystem::path appData = GetAppDataDirPath();
    if (appData.empty()) {
        throw std::runtime_error("Unable to determine log directory path for the current user.");
    }
    return appData / "log";
}

std::filesystem::path GetTMPDirPath() {
    return std::filesystem::temp_directory_path() / std::filesystem::path(ApplicationFolderName);
}

std::filesystem::path GetExecutableFilePath() {
    constexpr size_t BufferSize = 2048;
    char buffer[BufferSize];
    // readlink does not add a terminator, so the returned length bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, BufferSize);
    // A result that fills the whole buffer may be truncated, so it is treated as a failure with
    // error code 0.
    if (length <= 0 || static_cast<size_t>(length) == BufferSize) {
        const unsigned error = length < 0 ? static_cast<unsigned>(errno) : 0u;
        throw std::runtime_error(
            std::string("Failed to retrieve executable path - ") +
            Format("readlink of /proc/self/exe failed with error code: %u.", error));
    }
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(length)));
}

SystemMemoryInfo GetSystemMemoryInfo() {
    SystemMemoryInfo info;
    std::ifstream meminfo("/proc/meminfo");
    uint64_t totalKiB = 0;
    uint64_t availableKiB = 0;
    bool haveTotal = false;
    bool haveAvailable = false;
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t value = 0;
        // Lines look like "MemTotal: 16384000 kB"; lines whose first two fields do not parse are
        // skipped.
        if (!(fields >> key >> value)) continue;
        if (key == "MemTotal:") {
            totalKiB = value;
            haveTotal = true;
        } else if (key == "MemAvailable:") {
            availableKiB = value;
            haveAvailable = true;
        }
    }
    // An unreadable file leaves both flags false and ends here, returning the info as
    // default-constructed.
    if (!haveTotal || !haveAvailable || totalKiB == 0 || availableKiB > totalKiB) {
        BaseLogger.Log(Logger::Severity::Error, Format("Failed to get memory status"), "", 0);
        return info;
    }
    info.totalPhysicalMemory = totalKiB * 1024;
    info.availablePhysicalMemory = availableKiB * 1024;
    // With a total of 16000 KiB and 4000 available, the load is 12000 * 100 / 16000 = 75 percent.
    info.memoryLoad = (totalKiB - availableKiB) * 100 / totalKiB;
    return info;
}

}  // namespace Base
