#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "printer/PrusaPrintModes.h"
#include "voxelization/SL1PrintInfo.h"
#include "voxelization/StagedExportFolder.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace Voxelization {
namespace StagedExportFolderTesting {

namespace fs = std::filesystem;
using Testing::ReadFileBytes;
using Testing::TemporaryFolder;

void writeBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Every path below folder with the bytes of its files.
std::map<std::string, std::string> contentsBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().lexically_relative(folder).string()] =
            entry.is_directory() ? "<folder>" : ReadFileBytes(entry.path());
    }
    return files;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A slice folder of two layers as the writer leaves it, with the writer's own "config.ini".
void writeEarlierExport(const fs::path& folder) {
    fs::create_directories(folder / "thumbnail");
    SL1PrintInfo info;
    info.outputPath = folder;
    info.layerCount = 2;
    ASSERT_TRUE(info.WriteConfigIni(Printer::Prusa::ModeConfig(Printer::Prusa::PrintMode::Normal)));
    for (std::uint64_t layer = 0; layer < 2; ++layer) {
        writeBytes(folder / SL1LayerFileName(info.JobName(), layer), "older layer");
    }
}

std::string refusalOf(const fs::path& target, const std::string& reason) {
    return "\"" + target.string() + "\" is not the folder of an earlier slice export (" + reason +
           "); the export does not replace it. Choose another name.";
}

// What another program writes into the target after the export has checked it at its start is
// judged with it at the commit: the folder that the written one displaced is checked, and put
// back whole unless it is an earlier export.
TEST(StagedExportFolderTests, CommitJudgesTheFolderItDisplaced) {
    struct Case {
        const char* name;
        bool earlierExport;       // else an empty folder stands under the name
        const char* writtenLate;  // written into the target just before the commit replaces it
        const char* reason;       // of the refusal; none when the commit replaces the target
    };
    const Case cases[] = {
        {"empty folder", false, nullptr, nullptr},
        {"earlier export", true, nullptr, nullptr},
        {"empty folder, then a file", false, "notes.txt", "it has no \"config.ini\""},
        {"earlier export, then a file manager's file", true, ".directory",
         "the export does not write \".directory\""},
        {"earlier export, then a thumbnail cache", true, "thumbnail/Thumbs.db",
         "the export does not write \"thumbnail/Thumbs.db\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder temp;
        const fs::path target = temp.Path() / "part.sl1";
        if (c.earlierExport) {
            writeEarlierExport(target);
        } else {
            fs::create_directories(target);
        }
        std::map<std::string, std::string> displaced;
        StagedExportFolder output(target, [&] {
            if (c.writtenLate != nullptr) writeBytes(target / c.writtenLate, "not the export's");
            displaced = contentsBelow(target);
        });
        ASSERT_TRUE(output.Open()) << output.Error();
        ASSERT_TRUE(ExportTargetRefusal(target) == std::nullopt);
        writeBytes(output.WritePath() / "part00000.png", "new layer");

        const bool committed = output.Commit();
        EXPECT_EQ(namesIn(temp.Path()), std::vector<std::string>{"part.sl1"});
        if (c.reason == nullptr) {
            EXPECT_TRUE(committed) << output.Error();
            EXPECT_EQ(contentsBelow(target),
                      (std::map<std::string, std::string>{{"part00000.png", "new layer"}}));
            continue;
        }
        EXPECT_FALSE(committed);
        EXPECT_EQ(output.Error(), refusalOf(target, c.reason));
        EXPECT_EQ(contentsBelow(target), displaced);
    }
}

// A failed export removes the parent folders it made while they are empty folders, and nothing
// that took their place or came into them.
TEST(StagedExportFolderTests, FailedExportRemovesOnlyTheEmptyFoldersItMade) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> meanwhile;
        std::map<std::string, std::string> left;  // below the root after the export
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, {}},
        {"a file in a made folder",
         [](const fs::path& root) { writeBytes(root / "new" / "mine.txt", "mine"); },
         {{"new", "<folder>"}, {"new/mine.txt", "mine"}}},
        {"a file in place of a made folder",
         [](const fs::path& root) {
             fs::rename(root / "new" / "deeper", root / "moved");
             writeBytes(root / "new" / "deeper", "mine");
             fs::remove_all(root / "moved");
         },
         {{"new", "<folder>"}, {"new/deeper", "mine"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder temp;
        {
            StagedExportFolder output(temp.Path() / "new" / "deeper" / "part.sl1");
            ASSERT_TRUE(output.Open()) << output.Error();
            writeBytes(output.WritePath() / "part00000.png", "layer");
            c.meanwhile(temp.Path());
        }
        EXPECT_EQ(contentsBelow(temp.Path()), c.left);
    }
}

// A staging folder that a killed export left is removed by the next export to the name only when
// it is provably one: it carries the marker of its ended process and holds only what an export
// writes there. Folders that merely look alike stay as they are.
TEST(StagedExportFolderTests, OnlyProvenStagingFoldersOfEndedExportsAreRemoved) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const TemporaryFolder temp;
    const std::string tag = ".part.sl1.unfinished-" + std::to_string(ended) + "-";
    const std::string marker = ProcessFolderMarkerText(ended, "an unfinished slice export");
    struct Leftover {
        std::string name;
        std::map<std::string, std::string> files;
        bool removed;
    };
    const Leftover leftovers[] = {
        {tag + "aB3dE6",
         {{ProcessFolderMarker, marker},
          {"part.sl1/part00000.png", "layer"},
          {"part.sl1/config.ini", "half"},
          {".previous/part00000.png", "older layer"},
          {".previous/thumbnail/thumbnail400x400.png", "picture"}},
         true},
        {tag + "mine", {{"part.sl1/notes.txt", "mine"}}, false},
        {tag + "Zz9Yy8",
         {{ProcessFolderMarker, marker},
          {"part.sl1/part00000.png", "layer"},
          {"notes.txt", "mine"}},
         false},
        {tag + "Qq1Ww2",
         {{ProcessFolderMarker, marker}, {"part.sl1/thumbnail/Thumbs.db", "cache"}},
         false},
        {tag + "Ee3Rr4",
         {{ProcessFolderMarker, ProcessFolderMarkerText(1, "an unfinished slice export")},
          {"part.sl1/part00000.png", "layer"}},
         false},
        {".part.sl1.unfinished-1-xY7zQ2",
         {{ProcessFolderMarker, ProcessFolderMarkerText(1, "an unfinished slice export")},
          {"part.sl1/part00000.png", "layer"}},
         false},
    };
    for (const Leftover& leftover : leftovers) {
        for (const auto& [file, bytes] : leftover.files) {
            writeBytes(temp.Path() / leftover.name / file, bytes);
        }
    }
    fs::create_directory_symlink(temp.Path() / (tag + "mine"), temp.Path() / (tag + "link"));

    {
        StagedExportFolder output(temp.Path() / "part.sl1");
        ASSERT_TRUE(output.Open()) << output.Error();
    }
    for (const Leftover& leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        const fs::path folder = temp.Path() / leftover.name;
        if (leftover.removed) {
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        std::map<std::string, std::string> files;
        for (const auto& [file, bytes] : contentsBelow(folder)) {
            if (bytes != "<folder>") files[file] = bytes;
        }
        EXPECT_EQ(files, leftover.files);
    }
    EXPECT_TRUE(fs::is_symlink(temp.Path() / (tag + "link")));
}

}  // namespace StagedExportFolderTesting
}  // namespace Voxelization
