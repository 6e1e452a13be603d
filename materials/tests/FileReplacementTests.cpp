#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/FolderWriteLock.h"
#include "base/tests/TestSupport.h"
#include "materials/FileReplacement.h"

namespace {

namespace fs = std::filesystem;
using Materials::ReplaceFile;
using Materials::ReplacementOptions;
using TestSupport::NamesIn;

// The new file reaches the disk before it takes the old one's place, and the folder holding the
// rename after it: a power cut leaves the old file or the whole new one under the name.
TEST(FileReplacementTests, TheNewFileIsOnTheDiskBeforeItReplacesTheOldOne) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path file = folder.path / "settings.json";
    struct Case {
        const char* name;
        bool exists;
    };
    for (const Case& c : {Case{"replacing a file", true}, Case{"a new file", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.exists) TestSupport::WriteFile(file, "old");
        std::vector<std::string> events;
        ReplacementOptions options;
        options.steps.synced = [&](const fs::path& synced) {
            if (synced == folder.path) {
                events.push_back("folder synced");
            } else {
                events.push_back(synced.parent_path() == folder.path && synced != file
                                     ? "new file synced holding " + TestSupport::ReadFile(synced)
                                     : "synced " + synced.string());
            }
        };
        options.steps.beforeReplace = [&] { events.push_back("replacing"); };
        options.steps.afterReplace = [&] { events.push_back("replaced"); };
        ASSERT_TRUE(ReplaceFile(file, "new", options));
        EXPECT_EQ(events, (std::vector<std::string>{"new file synced holding new", "replacing",
                                                    "replaced", "folder synced"}));
        EXPECT_EQ(TestSupport::ReadFile(file), "new");
        EXPECT_EQ(NamesIn(folder.path), std::vector<std::string>{"settings.json"});
    }
}

// A temporary that a killed run left in the folder is removed by the next write into it, once
// no other run writes into the folder; what another run is writing there meanwhile, and whatever
// is not a temporary of this program (earlier versions' temporaries among them), stays.
TEST(FileReplacementTests, TemporariesOfEndedRunsAreRemovedByTheNextWrite) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path file = folder.path / "profiles.json";
    const std::vector<std::string> leftBehind = {".lumetra-saving-aB3dE6",
                                                 ".lumetra-saving-x9Y8z7"};
    const std::vector<std::string> others = {"profiles.json.tmp4194000_0", "profiles.json.tmp17_12",
                                             "profiles.json.tmp",          "profiles.json.tmp17_1x",
                                             ".profiles.json.q8R2kT",      ".lumetra-saving-aB3dE"};
    for (const std::string& name : leftBehind) TestSupport::WriteFile(folder.path / name, "half");
    for (const std::string& name : others) TestSupport::WriteFile(folder.path / name, "other");
    // Only regular files are taken for temporaries.
    fs::create_directory(folder.path / ".lumetra-saving-dir123");
    fs::create_symlink(folder.path / ".lumetra-saving-aB3dE6",
                       folder.path / ".lumetra-saving-link12");
    std::vector<std::string> everything = leftBehind;
    everything.insert(everything.end(), others.begin(), others.end());
    everything.insert(everything.end(),
                      {"profiles.json", ".lumetra-saving-dir123", ".lumetra-saving-link12"});
    std::sort(everything.begin(), everything.end());
    {
        // Another run writing into the folder: what it writes may look just like what is left.
        const TestSupport::FolderLockHeld live(folder.path, LOCK_SH);
        ASSERT_TRUE(ReplaceFile(file, "first"));
        EXPECT_EQ(NamesIn(folder.path), everything);
    }
    ASSERT_TRUE(ReplaceFile(file, "second"));
    std::vector<std::string> kept;
    for (const std::string& name : everything) {
        if (std::find(leftBehind.begin(), leftBehind.end(), name) == leftBehind.end())
            kept.push_back(name);
    }
    EXPECT_EQ(NamesIn(folder.path), kept);
    EXPECT_EQ(TestSupport::ReadFile(file), "second");
    for (const std::string& name : others)
        EXPECT_EQ(TestSupport::ReadFile(folder.path / name), "other") << name;
}

// A run killed while the file it displaced lies beside the target (which may be another
// program's edit, about to be kept as a backup) loses nothing: the next write keeps that file as
// a backup and says so.
TEST(FileReplacementTests, AnEditDisplacedByARunKilledAfterTheExchangeSurvivesTheNextWrite) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path file = folder.path / "profiles.json";
    TestSupport::WriteFile(file, "the user's edit");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReplacementOptions options;
        // Asked once the new file stands under the name and the old one lies beside it.
        options.keepDisplaced = [](const fs::path&) -> bool {
            ::kill(::getpid(), SIGKILL);
            return true;
        };
        ReplaceFile(file, "the killed run's", options);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed";
    ASSERT_EQ(TestSupport::ReadFile(file), "the killed run's");

    const Materials::Replacement next = ReplaceFile(file, "the next run's");
    ASSERT_TRUE(next) << next.failure;
    const fs::path backup = folder.path / "profiles.json.bck";
    EXPECT_EQ(TestSupport::ReadFile(backup), "the user's edit");
    EXPECT_EQ(TestSupport::ReadFile(file), "the next run's");
    ASSERT_EQ(next.kept.size(), 1u);
    EXPECT_EQ(next.kept[0].target, file);
    EXPECT_EQ(next.kept[0].backup, backup);
    EXPECT_EQ(NamesIn(folder.path),
              (std::vector<std::string>{"profiles.json", "profiles.json.bck"}));
}

// A displaced file that can neither be kept nor put back leaves the new file in place, and the
// result says so rather than that the target is as it was; the displaced file lies under a name
// that the next write keeps.
TEST(FileReplacementTests,
     ADisplacedFileThatCanNeitherBeKeptNorPutBackIsNamedAndTheNewFileIsInPlace) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path file = folder.path / "profiles.json";
    TestSupport::WriteFile(file, "the user's edit");
    fs::path judged;
    ReplacementOptions options;
    options.keepDisplaced = [&](const fs::path& displaced) {
        // Gone from where it lay, so that neither the backup nor the swap back can take it.
        judged = displaced;
        fs::rename(displaced, folder.path / "elsewhere");
        return true;
    };
    const Materials::Replacement result = ReplaceFile(file, "ours", options);
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(result.inPlace);
    EXPECT_NE(result.failure.find("lies in " + judged.string()), std::string::npos)
        << result.failure;
    EXPECT_FALSE(Base::FolderWriteLock::IsTemporaryName(judged.filename().string()));
    EXPECT_EQ(TestSupport::ReadFile(file), "ours");
}

// While another program keeps the folder locked, a write waits a bounded time and then writes
// without the lock; what ended runs left stays until a later write.
TEST(FileReplacementTests, AWriteIntoAFolderAnotherProgramKeepsLockedEndsWithoutTheCleanUp) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path file = folder.path / "profiles.json";
    const fs::path leftBehind = folder.path / ".lumetra-saving-aB3dE6";
    TestSupport::WriteFile(leftBehind, "half");
    TestSupport::FolderLockHeld foreign(folder.path, LOCK_EX);
    auto writing = std::async(std::launch::async, [&] {
        ReplacementOptions options;
        options.lockWait = std::chrono::milliseconds(20);
        return ReplaceFile(file, "written", options);
    });
    // Only a guard against hanging for good: the write ends long before.
    if (writing.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        foreign.Release();
        writing.wait();
        FAIL() << "the write waited until the other program let go of the folder";
    }
    const Materials::Replacement result = writing.get();
    foreign.Release();
    ASSERT_TRUE(result) << result.failure;
    EXPECT_EQ(TestSupport::ReadFile(file), "written");
    EXPECT_EQ(TestSupport::ReadFile(leftBehind), "half");
}

// The file judged is the one the new file displaces, as it is at that moment: a write by another
// program just before the replacement is what the backup keeps. The stamp returned is that of
// the bytes written, whatever comes into the file after.
TEST(FileReplacementTests, TheDisplacedFileIsJudgedAndTheStampIsWhatWasWritten) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path file = folder.path / "profiles.json";
    TestSupport::WriteFile(file, "as read");
    std::string judged;
    ReplacementOptions options;
    options.steps.beforeReplace = [&] { TestSupport::WriteFile(file, "edited meanwhile"); };
    options.steps.afterReplace = [&] { TestSupport::WriteFile(file, "edited after"); };
    options.keepDisplaced = [&](const fs::path& displaced) {
        judged = TestSupport::ReadFile(displaced);
        return true;
    };
    const Materials::Replacement result = ReplaceFile(file, "ours", options);
    ASSERT_TRUE(result) << result.failure;
    EXPECT_EQ(judged, "edited meanwhile");
    ASSERT_TRUE(result.backup);
    EXPECT_EQ(*result.backup, folder.path / "profiles.json.bck");
    EXPECT_EQ(TestSupport::ReadFile(*result.backup), "edited meanwhile");
    EXPECT_TRUE(result.stamp.known);
    EXPECT_EQ(result.stamp.size, 4u);
    EXPECT_TRUE(Base::ChangedSince(file, result.stamp));
}

}  // namespace
