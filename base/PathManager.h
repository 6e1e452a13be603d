// Named directories: the program asks for a folder by a short name ("data", "appdata/printers",
// "log") and gets an absolute, weakly canonical path. The global `PathManager` is filled once by
// the foundation's start-up and read by every subsystem afterwards. Beside it live the functions
// that find the platform's folders for the program and list files by extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Singleton.h"

namespace Base {

// Appended to the per-user data folder and to the temporary folder: two nested levels.
extern const std::string ApplicationFolderName;

class PathManagerImpl {
public:
    PathManagerImpl();  // uninitialised
    PathManagerImpl(const PathManagerImpl& other);
    PathManagerImpl(PathManagerImpl&& other) noexcept;
    PathManagerImpl& operator=(const PathManagerImpl& other);
    PathManagerImpl& operator=(PathManagerImpl&& other) noexcept;
    ~PathManagerImpl();

    bool Initialized() const;
    // Starts a fresh set of names holding only "root". On failure the previous set stays.
    void Init(const std::filesystem::path& root);
    void RegisterAbsolutePath(const std::string& name, const std::filesystem::path& path);
    // Joined with the root given to Init (not the current entry "root").
    void RegisterRelativePath(const std::string& name, const std::filesystem::path& relativePath);
    // The registered path, or an empty path for an unknown name (or an uninitialised manager).
    std::filesystem::path AbsolutePath(const std::string& name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

struct SystemMemoryInfo {
    uint64_t totalPhysicalMemory = 0;      // bytes
    uint64_t memoryLoad = 0;               // percent in use
    uint64_t availablePhysicalMemory = 0;  // bytes
};

// Regular files (links followed) in directory whose extension equals extension exactly, in
// enumeration order. A missing directory or a non-directory gives an empty list.
std::vector<std::filesystem::path> ListFilesInDirectory(const std::filesystem::path& directory,
                                                        const std::string& extension,
                                                        bool recursive);

// Per-user data folder ($XDG_DATA_HOME when absolute, else ~/.local/share) joined with
// ApplicationFolderName. Nothing is created.
std::filesystem::path GetAppDataDirPath();
std::filesystem::path GetLogDirPath();
// System temporary folder joined with ApplicationFolderName.
std::filesystem::path GetTMPDirPath();
std::filesystem::path GetExecutableFilePath();
// Never throws; logs and returns zeros when the memory status cannot be read.
SystemMemoryInfo GetSystemMemoryInfo();

}  // namespace Base

extern Base::Singleton<Base::PathManagerImpl> PathManager;
