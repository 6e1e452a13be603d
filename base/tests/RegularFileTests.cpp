#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/RegularFile.h"
#include "base/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// Whatever already holds a backup name (an older backup, a folder, a link to nothing) stays as
// it was; the backup takes the first free name after it.
TEST(RegularFile, BackupsTakeTheFirstFreeNameAndReplaceNothing) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> backUp;
        bool fileStays;
    };
    const Case cases[] = {{"moved", &Base::MoveToBackup, false},
                          {"copied", &Base::KeepBackup, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory dir;
        const fs::path file = dir.path / "profiles.json";
        WriteFile(file, "edited");
        WriteFile(dir.path / "profiles.json.bck", "older backup");
        WriteFile(dir.path / "profiles.json.1.bck" / "inside", "a folder");
        fs::create_symlink(dir.path / "nowhere", dir.path / "profiles.json.2.bck");

        EXPECT_EQ(Base::UnusedBackupPath(file), dir.path / "profiles.json.3.bck");
        const fs::path backup = c.backUp(file);
        EXPECT_EQ(backup, dir.path / "profiles.json.3.bck");
        EXPECT_EQ(ReadFile(backup), "edited");
        EXPECT_EQ(fs::exists(file), c.fileStays);
        EXPECT_EQ(ReadFile(dir.path / "profiles.json.bck"), "older backup");
        EXPECT_EQ(ReadFile(dir.path / "profiles.json.1.bck" / "inside"), "a folder");
        EXPECT_TRUE(fs::is_symlink(dir.path / "profiles.json.2.bck"));
    }
}

// A move that cannot be made throws with both names and leaves everything where it was.
TEST(RegularFile, AFailedMoveToABackupThrowsAndMovesNothing) {
    TestSupport::TemporaryDirectory dir;
    const fs::path file = dir.path / "missing.json";
    try {
        Base::MoveToBackup(file);
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), file);
        EXPECT_EQ(error.path2(), dir.path / "missing.json.bck");
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(fs::exists(dir.path / "missing.json.bck"));
}

// A symbolic link is moved as a link: what it leads to stays in place.
TEST(RegularFile, AMovedLinkStaysALink) {
    TestSupport::TemporaryDirectory dir;
    WriteFile(dir.path / "target.json", "kept");
    fs::create_symlink("target.json", dir.path / "profiles.json");
    const fs::path backup = Base::MoveToBackup(dir.path / "profiles.json");
    EXPECT_TRUE(fs::is_symlink(backup));
    EXPECT_EQ(ReadFile(dir.path / "target.json"), "kept");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "profiles.json")));
}

}  // namespace
