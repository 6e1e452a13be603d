#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/FolderWriteLock.h"
#include "base/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Base::FolderWriteLock;
using TestSupport::NamesIn;

// Only what carries the program's own tag goes: backups, copies, other programs' temporaries
// and the temporaries of earlier versions of this program (which nothing proves to be its own)
// stay, whatever they look like, and so does what is not a regular file.
TEST(FolderWriteLock, TheCleanUpRemovesOnlyTheTemporariesThisProgramNames) {
    const TestSupport::TemporaryDirectory folder;
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".lumetra-saving-aB3dE6", true},
        {".lumetra-saving-aB3dE6.x9Y8z7", true},
        {".part.3mf.backup", false},
        {".part.3mf.v2copy", false},
        {".part.3mf.old001", false},
        {".part.3mf.q8R2kT", false},
        {".part.3mf.q8R2kT.x9y8z7", false},
        {"profiles.json.tmp17_12", false},
        {".lumetra-saving-aB3dE", false},
        {".lumetra-saving-aB3dE67", false},
        {".lumetra-saving-aB-dE6", false},
        {".lumetra-saving-aB3dE6.x9y8z", false},
        {".lumetra-saving-aB3dE6-x9y8z7", false},
        {"x.lumetra-saving-aB3dE6", false},
    };
    for (const Case& c : cases) TestSupport::WriteFile(folder.path / c.name, "data");
    fs::create_directory(folder.path / ".lumetra-saving-dir123");
    fs::create_symlink(folder.path / ".part.3mf.backup", folder.path / ".lumetra-saving-link12");
    const std::vector<std::string> everything = NamesIn(folder.path);
    {
        // Another run writing into the folder: what it writes looks just like what is left.
        const TestSupport::FolderLockHeld live(folder.path, LOCK_SH);
        const FolderWriteLock second(folder.path);
        EXPECT_TRUE(second.Locked());
        EXPECT_EQ(NamesIn(folder.path), everything);
    }
    const FolderWriteLock next(folder.path);
    EXPECT_TRUE(next.Locked());
    EXPECT_TRUE(next.Kept().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(folder.path / c.name), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(TestSupport::ReadFile(folder.path / c.name), "data");
        }
        EXPECT_EQ(FolderWriteLock::IsTemporaryName(c.name), c.removed);
    }
    EXPECT_TRUE(fs::is_directory(folder.path / ".lumetra-saving-dir123"));
    EXPECT_TRUE(fs::is_symlink(folder.path / ".lumetra-saving-link12"));
}

// A file that an interrupted replacement took out of its target's place may be a user's edit:
// the clean-up keeps it under the target's next free backup name, and tells.
TEST(FolderWriteLock, AFileLeftOutOfItsPlaceIsKeptAsABackupAndTold) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path target = folder.path / "profiles.json";
    const fs::path displaced = FolderWriteLock::DisplacedPath(target);
    EXPECT_EQ(displaced.parent_path(), folder.path);
    EXPECT_FALSE(FolderWriteLock::IsTemporaryName(displaced.filename().string()));
    TestSupport::WriteFile(displaced, "the user's edit");
    TestSupport::WriteFile(folder.path / "profiles.json.bck", "an older backup");
    const std::vector<std::string> lookAlikes = {"profiles.json.lumetra-displaced-x-1",
                                                 "profiles.json.lumetra-displaced-12",
                                                 ".lumetra-displaced-1-1"};
    for (const std::string& name : lookAlikes) TestSupport::WriteFile(folder.path / name, "other");
    std::vector<FolderWriteLock::KeptFile> kept;
    TestSupport::LogCapture log;
    { kept = FolderWriteLock(folder.path).Kept(); }
    const fs::path backup = folder.path / "profiles.json.1.bck";
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].target, target);
    EXPECT_EQ(kept[0].backup, backup);
    EXPECT_EQ(TestSupport::ReadFile(backup), "the user's edit");
    EXPECT_EQ(TestSupport::ReadFile(folder.path / "profiles.json.bck"), "an older backup");
    EXPECT_FALSE(fs::exists(displaced));
    for (const std::string& name : lookAlikes)
        EXPECT_EQ(TestSupport::ReadFile(folder.path / name), "other") << name;
    const std::vector<std::string> lines = log.Lines();
    const std::string told = "Warning: A save of \"" + target.string() +
                             "\" was cut short; the version it left is kept as \"" +
                             backup.string() + "\".";
    EXPECT_NE(std::find(lines.begin(), lines.end(), told), lines.end());
}

// While another program keeps the folder locked, a run waits no longer than it was told and then
// goes on without the lock and without the clean-up; once the lock is free it cleans up again.
TEST(FolderWriteLock, TheWaitForALockAnotherProgramKeepsIsBounded) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path leftBehind = folder.path / ".lumetra-saving-aB3dE6";
    TestSupport::WriteFile(leftBehind, "half");
    TestSupport::FolderLockHeld foreign(folder.path, LOCK_EX);
    auto locking = std::async(std::launch::async, [&] {
        const FolderWriteLock lock(folder.path, std::chrono::milliseconds(20));
        return lock.Locked();
    });
    // Only a guard against hanging for good: the run ends long before.
    if (locking.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        foreign.Release();
        locking.wait();
        FAIL() << "the run waited until the other program let go of the folder";
    }
    EXPECT_FALSE(locking.get());
    EXPECT_TRUE(fs::exists(leftBehind));
    foreign.Release();
    const FolderWriteLock free(folder.path, std::chrono::milliseconds(20));
    EXPECT_TRUE(free.Locked());
    EXPECT_FALSE(fs::exists(leftBehind));
}

// A folder that cannot be flushed after a rename into it is told the same way wherever it
// happens: a warning naming the folder and the file, and no failure.
TEST(FolderWriteLock, AFolderThatCannotBeFlushedIsToldAsAWarning) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path missing = folder.path / "missing";
    TestSupport::LogCapture log;
    EXPECT_TRUE(Base::FlushFolderAfterRename(folder.path, folder.path / "file"));
    EXPECT_FALSE(Base::FlushFolderAfterRename(missing, missing / "file"));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Warning: The folder " + missing.string() +
                                                    " could not be flushed to the disk after " +
                                                    (missing / "file").string() +
                                                    " was written: No such file or directory"});
}

}  // namespace
