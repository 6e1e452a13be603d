/*
 * Tests PathManagerImpl, a table of named paths stored in weakly canonical form, along with the
 * free functions for listing files and finding the per-user, log, temporary and executable paths.
 * Init stores its root under "root" and starts a fresh table. Relative registrations are resolved
 * against that Init root. Lookups use the exact name and give an empty path when nothing is found.
 * ScopedEnvironment lets the folder tests point HOME, XDG_DATA_HOME and TMPDIR at temporary
 * directories and puts the old values back afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "TestSupport.h"
#include "base/PathManager.h"

using Base::PathManagerImpl;
using std::filesystem::path;
using testing::ElementsAre;
using TestSupport::TemporaryDirectory;
using TestSupport::WriteFile;

namespace {

// Sets an environment variable (or unsets it for nullptr) while alive.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name(name) {
        // The old value is copied into a string before setenv, because setenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = getenv(name)) previous = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // If the variable was unset before, it is removed again rather than left set to an empty
    // value.
    ~ScopedEnvironment() { previous ? setenv(name, previous->c_str(), 1) : unsetenv(name); }

private:
    // Not owned; every caller passes a string literal, which outlives the object.
    const char* name;
    std::optional<std::string> previous;
};

}  // namespace

TEST(PathManager, StoresWeaklyCanonicalPathsByExactName) {
    TemporaryDirectory dir;
    std::filesystem::create_directory(dir.path / "x");
    std::filesystem::create_directory_symlink(dir.path / "x", dir.path / "link");
    PathManagerImpl manager;
    EXPECT_FALSE(manager.Initialized());
    // weakly_canonical resolves the existing prefix through the link to x, then normalises the
    // part that does not exist yet, so "y/.." cancels out and the result is x/app.
    manager.Init(dir.path / "link" / "." / "y" / ".." / "app");
    EXPECT_TRUE(manager.Initialized());
    EXPECT_EQ(manager.AbsolutePath("root"), dir.path / "x" / "app");
    // Names are case-sensitive, and an unknown name returns an empty path instead of throwing.
    EXPECT_EQ(manager.AbsolutePath("Root"), path());
    EXPECT_EQ(manager.AbsolutePath("data"), path());

    manager.RegisterAbsolutePath("data", dir.path / "first");
    // Registering again replaces the earlier entry. "second/.." normalises to the directory
    // itself, which carries a trailing separator, hence the comparison with dir.path / "".
    manager.RegisterAbsolutePath("data", dir.path / "second" / "..");
    EXPECT_EQ(manager.AbsolutePath("data"), dir.path / "");

    manager.RegisterAbsolutePath("root", "/elsewhere");
    manager.RegisterRelativePath("bin", "bin");
    // "bin" is still resolved against the Init root, not against the "/elsewhere" now stored under
    // "root".
    EXPECT_EQ(manager.AbsolutePath("bin"), dir.path / "x" / "app" / "bin");
    // Joining an absolute path onto the root replaces the root, so the path is kept as given.
    manager.RegisterRelativePath("abs", dir.path / "x");
    EXPECT_EQ(manager.AbsolutePath("abs"), dir.path / "x");
}

TEST(PathManager, FailedInitKeepsThePreviousNames) {
    TemporaryDirectory dir;
    // The link points to itself, so resolving any path through it fails with a filesystem_error.
    std::filesystem::create_directory_symlink("loop", dir.path / "loop");
    PathManagerImpl manager;
    manager.Init(dir.path);
    manager.RegisterRelativePath("data", "data");
    EXPECT_THROW(manager.Init(dir.path / "loop" / "x"), std::filesystem::filesystem_error);
    EXPECT_THROW(manager.RegisterAbsolutePath("bad", dir.path / "loop" / "x"),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(manager.AbsolutePath("data"), dir.path / "data");
    EXPECT_EQ(manager.AbsolutePath("bad"), path());
    // A successful Init drops every name registered before it.
    manager.Init(dir.path / "other");
    EXPECT_EQ(manager.AbsolutePath("data"), path());  // a fresh set of names
}

TEST(PathManager, CopiesAreIndependentMovesEmptyTheSource) {
    PathManagerImpl original;
    original.Init("/a");
    original.RegisterAbsolutePath("n", "/b");
    PathManagerImpl copy(original);
    copy.RegisterAbsolutePath("n", "/c");
    EXPECT_EQ(original.AbsolutePath("n"), "/b");
    PathManagerImpl assigned;
    assigned = copy;
    EXPECT_EQ(assigned.AbsolutePath("n"), "/c");
    PathManagerImpl moved(std::move(copy));
    // Moving leaves the source uninitialised; the copy and the assigned object stay independent of
    // the original.
    EXPECT_FALSE(copy.Initialized());
    EXPECT_EQ(moved.AbsolutePath("root"), "/a");
}

TEST(ListFilesInDirectory, MatchesRegularFilesByExactExtension) {
    TemporaryDirectory dir;
    const path root = dir.path / "maps";
    for (const char* name : {"a.exr", "b.EXR", ".exr", "c.exr.bak", "plain", "f.", "sub/g.exr",
                             "sub/deeper/h.exr", "z.exr"}) {
        WriteFile(root / name, "x");
    }
    std::filesystem::create_directory(root / "d.exr");
    std::filesystem::create_symlink(root / "a.exr", root / "e.exr");
    std::filesystem::create_symlink(root / "missing", root / "dangling.exr");
    std::filesystem::create_directory_symlink(root / "sub", root / "linked");

    auto names = [&](const std::vector<path>& files) {
        std::vector<std::string> relative;
        for (const path& file : files) relative.push_back(file.lexically_relative(root).string());
        std::sort(relative.begin(), relative.end());
        return relative;
    };
    EXPECT_THAT(names(Base::ListFilesInDirectory(root, ".exr", false)),
                ElementsAre("a.exr", "e.exr", "z.exr"));
    EXPECT_THAT(names(Base::ListFilesInDirectory(root, ".exr", true)),
                ElementsAre("a.exr", "e.exr", "sub/deeper/h.exr", "sub/g.exr", "z.exr"));
    // std::filesystem gives ".exr" an empty extension because a leading dot belongs to the stem,
    // so it matches "" together with "plain".
    EXPECT_THAT(names(Base::ListFilesInDirectory(root, "", false)), ElementsAre(".exr", "plain"));
    EXPECT_THAT(names(Base::ListFilesInDirectory(root, ".", false)), ElementsAre("f."));
    // The extension must include its dot; a folder that does not exist, or a path to a file, gives
    // an empty list rather than an error.
    EXPECT_TRUE(Base::ListFilesInDirectory(root, "exr", true).empty());
    EXPECT_TRUE(Base::ListFilesInDirectory(root / "nothing", ".exr", true).empty());
    EXPECT_TRUE(Base::ListFilesInDirectory(root / "a.exr", ".exr", true).empty());
}

TEST(ListFilesInDirectory, SubdirectoryEntriesComeWhereTheSubdirectoryIs) {
    TemporaryDirectory dir;
    WriteFile(dir.path / "a" / "inner.exr", "x");
    WriteFile(dir.path / "b.exr", "x");
    WriteFile(dir.path / "c" / "inner.exr", "x");
    const auto files = Base::ListFilesInDirectory(dir.path, ".exr", true);
    // Whatever the enumeration order, each subdirectory's file directly follows nothing of a
    // later sibling: find the order of top-level entries and compare.
    std::vector<std::string> topLevel;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        topLevel.push_back(entry.path().filename().string());
    }
    std::vector<std::string> expected;
    for (const std::string& name : topLevel) {
        // The listing is depth-first in directory_iterator order, so each folder's inner.exr takes
        // the folder's place among the top-level entries.
        expected.push_back(name == "b.exr" ? "b.exr" : name + "/inner.exr");
    }
    std::vector<std::string> actual;
    for (const path& file : files) actual.push_back(file.lexically_relative(dir.path).string());
    EXPECT_EQ(actual, expected);
}

TEST(PlatformFolders, AppDataFollowsTheDataHomeOrHome) {
    TemporaryDirectory dir;
    {
        ScopedEnvironment xdg("XDG_DATA_HOME", dir.path.c_str());
        EXPECT_EQ(Base::GetAppDataDirPath(), dir.path / "Korvane" / "Lumetra 1.5.0");
    }
    {
        // A relative XDG_DATA_HOME is ignored, and the data folder falls back to
        // HOME/.local/share.
        ScopedEnvironment xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnvironment home("HOME", dir.path.c_str());
        EXPECT_EQ(Base::GetAppDataDirPath(),
                  dir.path / ".local" / "share" / "Korvane" / "Lumetra 1.5.0");
        EXPECT_EQ(Base::GetLogDirPath(), Base::GetAppDataDirPath() / "log");
    }
    ScopedEnvironment tmp("TMPDIR", dir.path.c_str());
    const path tmpDir = Base::GetTMPDirPath();
    EXPECT_EQ(tmpDir, dir.path / "Korvane" / "Lumetra 1.5.0");
    // Only the path is computed here; creating folders is left to start-up.
    EXPECT_FALSE(std::filesystem::exists(tmpDir));  // nothing is created
}

TEST(PlatformFolders, ExecutableAndMemory) {
    EXPECT_EQ(Base::GetExecutableFilePath(), std::filesystem::read_symlink("/proc/self/exe"));
    // Depends on the test binary being named base_tests.
    EXPECT_EQ(Base::GetExecutableFilePath().filename(), "base_tests");
    const Base::SystemMemoryInfo memory = Base::GetSystemMemoryInfo();
    EXPECT_GT(memory.totalPhysicalMemory, 0u);
    EXPECT_LE(memory.availablePhysicalMemory, memory.totalPhysicalMemory);
    // memoryLoad is a percentage, so it cannot exceed 100.
    EXPECT_LE(memory.memoryLoad, 100u);
}
