/*
 * Tests Base::StaticInitialization against temporary HOME and TMPDIR folders with XDG_DATA_HOME
 * unset. It creates the per-user data folder with envmaps, log and printers below it, plus a
 * temporary folder, and registers the standard names in the global PathManager. It opens
 * BaseLogger if that is not open yet. A call with the same root, however spelled, changes nothing
 * and logs nothing more. A different root rebuilds the names and restarts ApplicationTimer. A file
 * where a folder must go makes start-up throw.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <thread>

#include "TestSupport.h"
#include "base/PathManager.h"
#include "base/StaticInitialization.h"
#include "base/Timer.h"

using std::filesystem::path;
using testing::ElementsAre;
using TestSupport::TemporaryDirectory;

namespace {

// Start-up touches HOME and the temporary folder: give each test its own.
class StaticInitializationTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "TMPDIR"}) {
            const char* value = getenv(name);
            // An unset variable is saved as nullopt, so TearDown can tell it apart from one set to
            // an empty string.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", home.path.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        setenv("TMPDIR", tmp.path.c_str(), 1);
        // With XDG_DATA_HOME unset, the per-user data folder falls back to HOME/.local/share.
        appData = home.path / ".local" / "share" / "Korvane" / "Lumetra 1.5.0";
    }

    void TearDown() override {
        for (const auto& [name, value] : saved) {
            // The names are string literals from SetUp, so the saved pointers stay valid.
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        }
    }

    // Every directory below base, relative to it.
    static std::vector<std::string> Tree(const path& base) {
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
            // Only folders are listed, so the log file does not show up; the list is sorted
            // because iteration order is not fixed.
            if (entry.is_directory()) entries.push_back(entry.path().lexically_relative(base));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    TemporaryDirectory home;
    TemporaryDirectory tmp;
    TemporaryDirectory install;
    path appData;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

}  // namespace

// Runs first in this file so the logger is still uninitialised when start-up opens it.
TEST_F(StaticInitializationTest, CreatesExactlyThePerUserFoldersAndOpensTheLog) {
    // BaseLogger is global; if an earlier test already opened it, the checks on the log are
    // skipped.
    const bool loggerWasInitialized = BaseLogger.Initialized();
    Base::StaticInitialization(install.path / "I");
    EXPECT_THAT(Tree(home.path), ElementsAre(".local", ".local/share", ".local/share/Korvane",
                                             ".local/share/Korvane/Lumetra 1.5.0",
                                             ".local/share/Korvane/Lumetra 1.5.0/envmaps",
                                             ".local/share/Korvane/Lumetra 1.5.0/log",
                                             ".local/share/Korvane/Lumetra 1.5.0/printers"));
    EXPECT_THAT(Tree(tmp.path), ElementsAre("Korvane", "Korvane/Lumetra 1.5.0"));
    // The install root itself is not created.
    EXPECT_TRUE(Tree(install.path).empty());  // nothing below the root is created

    const path root = install.path / "I";
    struct Case {
        const char* name;
        path expected;
    };
    for (const Case& c :
         {Case{"root", root}, Case{"bin", root / "bin"}, Case{"lib", root / "bin"},
          Case{"shaders", root / "bin" / "shaders"}, Case{"data", root / "data"},
          Case{"data/envmaps", root / "data" / "envmaps"},
          Case{"data/materials", root / "data" / "materials"},
          Case{"data/printers", root / "data" / "printers"}, Case{"appdata", appData},
          Case{"appdata/envmaps", appData / "envmaps"},
          Case{"appdata/printers", appData / "printers"}, Case{"log", appData / "log"},
          Case{"tmp", tmp.path / "Korvane" / "Lumetra 1.5.0"}, Case{"plugins", path()}}) {
        EXPECT_EQ(PathManager.AbsolutePath(c.name), c.expected) << c.name;
    }
    if (!loggerWasInitialized) {
        EXPECT_TRUE(BaseLogger.Initialized());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(appData / "log"),
                                std::filesystem::directory_iterator()),
                  1);
        // Shuts the global logger so later tests can open their own.
        BaseLogger.Shutdown(true);
    }
}

TEST_F(StaticInitializationTest, EmptyRootIsTheFolderAboveTheExecutables) {
    Base::StaticInitialization({});
    const path executable = std::filesystem::read_symlink("/proc/self/exe");
    // An empty root means the parent of the executable's folder, in weakly canonical form; "bin"
    // is the executable's folder.
    const path root = std::filesystem::weakly_canonical(executable.parent_path().parent_path());
    EXPECT_EQ(PathManager.AbsolutePath("root"), root);
    EXPECT_EQ(PathManager.AbsolutePath("bin"), executable.parent_path());
}

TEST_F(StaticInitializationTest, LogsTheFoldersOnceForTheSameRoot) {
    TestSupport::LogCapture log;  // initialised before, at Debug: keeps its own folder
    const path root = install.path / "I";
    Base::StaticInitialization(root);
    PathManager.RegisterAbsolutePath("plugins", "/somewhere");
    ApplicationTimer.Init();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The same root written with "." counts as unchanged: the timer keeps running, "plugins"
    // stays, and the folders are not logged again.
    Base::StaticInitialization(install.path / "." / "I");
    EXPECT_GE(ApplicationTimer.GetTime(Base::TimerUnits::Milliseconds), 20.0);  // not restarted
    EXPECT_EQ(PathManager.AbsolutePath("plugins"), "/somewhere");
    EXPECT_TRUE(std::filesystem::is_directory(appData / "log"));

    const path tmpDir = tmp.path / "Korvane" / "Lumetra 1.5.0";
    // Eight Debug lines appear, in this order, once only, although start-up ran twice.
    EXPECT_THAT(
        log.Lines(),
        ElementsAre("Debug: AppRoot: " + root.string(), "Debug: Bin: " + (root / "bin").string(),
                    "Debug: Lib: " + (root / "bin").string(),
                    "Debug: Shaders: " + (root / "bin" / "shaders").string(),
                    "Debug: Data: " + (root / "data").string(),
                    "Debug: AppData: " + appData.string(),
                    "Debug: Log: " + (appData / "log").string(), "Debug: TMP: " + tmpDir.string()));
}

TEST_F(StaticInitializationTest, AnotherRootRebuildsTheNames) {
    Base::StaticInitialization(install.path / "first");
    PathManager.RegisterAbsolutePath("plugins", "/somewhere");
    ApplicationTimer.Init();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Restarted inside the call: the timer shows at most the call's own duration, however slow
    // the machine, where a timer left running would also show the 50 ms before it.
    const auto callStart = std::chrono::steady_clock::now();
    Base::StaticInitialization(install.path / "second");
    const double reading = ApplicationTimer.GetTime(Base::TimerUnits::Milliseconds);
    const double sinceCallStart =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - callStart)
            .count();
    // A timer left running would read at least 50 ms more than the time since callStart, so this
    // shows it was restarted.
    EXPECT_LE(reading, sinceCallStart);
    // Names registered after the first start-up are dropped when the table is rebuilt for the new
    // root.
    EXPECT_EQ(PathManager.AbsolutePath("plugins"), path());
    EXPECT_EQ(PathManager.AbsolutePath("data"), install.path / "second" / "data");
}

TEST_F(StaticInitializationTest, AFileInTheWayStopsStartUp) {
    // A regular file sits where a folder in the data path must be created, so creating that folder
    // fails with a filesystem_error.
    TestSupport::WriteFile(home.path / ".local" / "share" / "Korvane", "not a folder");
    EXPECT_THROW(Base::StaticInitialization(install.path / "blocked"),
                 std::filesystem::filesystem_error);
}
