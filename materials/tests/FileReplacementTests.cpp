#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/FolderWriteLock.h"
#include "base/tests/TestSupport.h"
#include "materials/FileReplacement.h"

namespace {

namespace fs = std::filesystem;
using Materials::ReplaceFile;
using Materials::ReplacementOptions;

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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

// A temporary that a killed run left beside the file is removed by the next write to it, once
// no other run writes into the folder; what another run is writing there meanwhile, and whatever
// is not a temporary of this file, stays.
TEST(FileReplacementTests, TemporariesOfEndedRunsAreRemovedByTheNextWrite) {
    const TestSupport::TemporaryDirectory folder;
    const fs::path file = folder.path / "profiles.json";
    const std::vector<std::string> leftBehind = {"profiles.json.tmp4194000_0",
                                                 "profiles.json.tmp17_12"};
    const std::vector<std::string> others = {"profiles.json.tmp",      "profiles.json.tmp17",
                                             "profiles.json.tmp17_1x", "profiles.json.tmpa_1",
                                             "templates.json.tmp17_1", "xprofiles.json.tmp1_1"};
    for (const std::string& name : leftBehind) TestSupport::WriteFile(folder.path / name, "half");
    for (const std::string& name : others) TestSupport::WriteFile(folder.path / name, "other");
    // Only regular files are taken for temporaries.
    fs::create_directory(folder.path / "profiles.json.tmp5_5");
    fs::create_symlink(folder.path / "profiles.json.tmp17_12",
                       folder.path / "profiles.json.tmp6_6");
    std::vector<std::string> everything = leftBehind;
    everything.insert(everything.end(), others.begin(), others.end());
    everything.insert(everything.end(),
                      {"profiles.json", "profiles.json.tmp5_5", "profiles.json.tmp6_6"});
    std::sort(everything.begin(), everything.end());
    {
        // Another run writing into the folder: what it writes may look just like what is left.
        const Base::FolderWriteLock live(folder.path, [](const std::string&) { return false; });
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
