/*
 * Sets up the foundation's global services from one installation root. It canonicalises the root
 * and restarts the stopwatch, then rebuilds the named directories under that root and under the
 * per-user, log and temporary folders and creates those folders. Finally it opens the log if none
 * is open and logs each main path at debug level.
 */
#include "base/StaticInitialization.h"

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "base/Timer.h"

namespace Base {

namespace {

void LogPath(const char* format, const char* name) {
    // The temporary path returned by AbsolutePath lives until the end of this statement, so its
    // c_str stays valid while Format reads it.
    BaseLogger.Log(Logger::Severity::Debug, Format(format, PathManager.AbsolutePath(name).c_str()),
                   "", 0);
}

}  // namespace

void StaticInitialization(std::filesystem::path root) {
    // Two parent_path steps go from the executable to the folder above its own, so
    // /opt/app/bin/app gives /opt/app.
    if (root.empty()) root = GetExecutableFilePath().parent_path().parent_path();
    root = std::filesystem::weakly_canonical(root);
    // The comparison is made after canonicalisation, so "/opt/app/bin/.." counts as the same root
    // as "/opt/app".
    if (PathManager.Initialized() && PathManager.AbsolutePath("root") == root) return;

    ApplicationTimer.Init();
    PathManager.Init(root);
    PathManager.RegisterRelativePath("bin", "bin");
    PathManager.RegisterRelativePath("lib", "bin");
    PathManager.RegisterRelativePath("shaders", "bin/shaders");
    PathManager.RegisterRelativePath("data", "data");

    // The data entry is read back after registration so that its subfolders build on the
    // registered form.
    const std::filesystem::path data = PathManager.AbsolutePath("data");
    PathManager.RegisterAbsolutePath("data/envmaps", data / "envmaps");
    PathManager.RegisterAbsolutePath("data/materials", data / "materials");
    PathManager.RegisterAbsolutePath("data/printers", data / "printers");

    const std::filesystem::path appData = GetAppDataDirPath();
    PathManager.RegisterAbsolutePath("appdata", appData);
    std::filesystem::create_directories(appData);
    for (const char* folder : {"envmaps", "printers"}) {
        const std::filesystem::path path = appData / folder;
        PathManager.RegisterAbsolutePath(std::string("appdata/") + folder, path);
        std::filesystem::create_directories(path);
    }

    PathManager.RegisterAbsolutePath("log", GetLogDirPath());
    PathManager.RegisterAbsolutePath("tmp", GetTMPDirPath());
    std::filesystem::create_directories(PathManager.AbsolutePath("log"));
    std::filesystem::create_directories(PathManager.AbsolutePath("tmp"));

    // A logger opened earlier, including one opened by a call with another root, is kept together
    // with its folder.
    if (!BaseLogger.Initialized()) BaseLogger.Init(PathManager.AbsolutePath("log"), "");

    LogPath("AppRoot: %s", "root");
    LogPath("Bin: %s", "bin");
    LogPath("Lib: %s", "lib");
    LogPath("Shaders: %s", "shaders");
    LogPath("Data: %s", "data");
    LogPath("AppData: %s", "appdata");
    LogPath("Log: %s", "log");
    LogPath("TMP: %s", "tmp");
}

}  // namespace Base
