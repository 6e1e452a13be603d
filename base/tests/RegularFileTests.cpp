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
                          {"copied", &Base::KeepBackup, true},
                          {"linked", &Base::LinkBackup, true}};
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

// A linked backup keeps what the file held once a rename replaces the file, also when the file
// is reached through a symbolic link, which keeps leading to the new file.
TEST(RegularFile, ALinkedBackupKeepsTheFileAsItWasOnceReplaced) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "the file itself");
        TestSupport::TemporaryDirectory dir;
        const fs::path target = dir.path / (throughLink ? "elsewhere.json" : "profiles.json");
        const fs::path file = dir.path / "profiles.json";
        WriteFile(target, "edited");
        if (throughLink) fs::create_symlink("elsewhere.json", file);
        const fs::path backup = Base::LinkBackup(file);
        EXPECT_EQ(backup, dir.path / "profiles.json.bck");
        WriteFile(dir.path / "new", "written");
        fs::rename(dir.path / "new", target);
        EXPECT_EQ(ReadFile(file), "written");
        EXPECT_EQ(ReadFile(backup), "edited");
        EXPECT_FALSE(fs::is_symlink(backup));
        EXPECT_EQ(fs::is_symlink(file), throughLink);
    }
}

// The stamp tells an edit that keeps the file's time, and its size too.
TEST(RegularFile, AStampTellsAnEditThatKeepsTheTime) {
    TestSupport::TemporaryDirectory dir;
    const fs::path file = dir.path / "profiles.json";
    WriteFile(file, "[1]");
    const Base::FileStamp stamp = Base::StampOf(file);
    ASSERT_TRUE(stamp.known);
    EXPECT_FALSE(Base::ChangedSince(file, stamp));
    const fs::file_time_type time = fs::last_write_time(file);
    WriteFile(file, "[2]");
    fs::last_write_time(file, time);
    EXPECT_TRUE(Base::ChangedSince(file, stamp));
    WriteFile(file, "[1]");
    fs::last_write_time(file, time);
    EXPECT_FALSE(Base::ChangedSince(file, stamp));
    EXPECT_TRUE(Base::ChangedSince(file, Base::FileStamp()));
}

}  // namespace
