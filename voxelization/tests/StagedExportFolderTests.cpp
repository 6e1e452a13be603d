#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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

// The file systems that exchange two folders in one step, and those that take two renames.
struct Replacement {
    const char* name;
    bool exchange;
};
constexpr Replacement Replacements[] = {{"exchange", true}, {"two renames", false}};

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
    for (const Replacement& replacement : Replacements) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + replacement.name);
            const TemporaryFolder temp;
            const fs::path target = temp.Path() / "part.sl1";
            if (c.earlierExport) {
                writeEarlierExport(target);
            } else {
                fs::create_directories(target);
            }
            std::map<std::string, std::string> displaced;
            StagedExportFolder::CommitSteps steps;
            steps.beforeReplace = [&] {
                if (c.writtenLate != nullptr) {
                    writeBytes(target / c.writtenLate, "not the export's");
                }
                displaced = contentsBelow(target);
            };
            steps.exchange = replacement.exchange;
            StagedExportFolder output(target, steps);
            ASSERT_TRUE(output.Open()) << output.Error();
            ASSERT_TRUE(ExportTargetRefusal(target) == std::nullopt);
            writeBytes(output.WritePath() / "part00000.png", "new layer");

            const bool committed = output.Commit();
            EXPECT_EQ(namesIn(temp.Path()), std::vector<std::string>{"part.sl1"});
            if (c.reason == nullptr) {
                EXPECT_TRUE(committed) << output.Error();
                EXPECT_EQ(output.Warning(), "");
                EXPECT_EQ(contentsBelow(target),
                          (std::map<std::string, std::string>{{"part00000.png", "new layer"}}));
                continue;
            }
            EXPECT_FALSE(committed);
            EXPECT_EQ(output.Error(), refusalOf(target, c.reason));
            EXPECT_EQ(contentsBelow(target), displaced);
        }
    }
}

// What comes into the older export after the commit judged it (a program that still has it open
// writes on) is not the export's: the commit removes only what it judged, keeps the rest with
// the staging folder's marker, and says where.
TEST(StagedExportFolderTests, CommitRemovesOnlyWhatItJudged) {
    const char* const lateFiles[] = {"notes.txt", "thumbnail/Thumbs.db"};
    for (const Replacement& replacement : Replacements) {
        for (const char* lateFile : lateFiles) {
            SCOPED_TRACE(std::string(lateFile) + ", " + replacement.name);
            const TemporaryFolder temp;
            const fs::path target = temp.Path() / "part.sl1";
            writeEarlierExport(target);
            fs::path displaced;
            StagedExportFolder::CommitSteps steps;
            steps.beforeRemoval = [&](const fs::path& judged) {
                displaced = judged;
                writeBytes(judged / lateFile, "written late");
            };
            steps.exchange = replacement.exchange;
            StagedExportFolder output(target, steps);
            ASSERT_TRUE(output.Open()) << output.Error();
            const fs::path staging = output.WritePath().parent_path();
            writeBytes(output.WritePath() / "part00000.png", "new layer");

            ASSERT_TRUE(output.Commit()) << output.Error();
            EXPECT_EQ(contentsBelow(target),
                      (std::map<std::string, std::string>{{"part00000.png", "new layer"}}));
            EXPECT_EQ(ReadFileBytes(displaced / lateFile), "written late");
            EXPECT_TRUE(fs::exists(staging / ProcessFolderMarker));
            for (const char* layer : {"part00000.png", "part00001.png"}) {
                EXPECT_FALSE(fs::exists(displaced / layer)) << layer;
            }
            EXPECT_EQ(output.Warning(),
                      "\"" + target.string() +
                          "\" was replaced, but the older export could not be removed whole: "
                          "what came into it while it was being replaced, or could not be "
                          "removed, is kept in \"" +
                          staging.string() + "\".");
        }
    }
}

// Deletions in watched folders, in the order they happen.
class DeletionLog {
public:
    DeletionLog() : queue(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~DeletionLog() { ::close(queue); }
    DeletionLog(const DeletionLog&) = delete;
    DeletionLog& operator=(const DeletionLog&) = delete;

    // Follows the folder itself, wherever it is moved.
    void Watch(const fs::path& folder, const std::string& tag) {
        const int watch = ::inotify_add_watch(queue, folder.c_str(), IN_DELETE);
        ASSERT_GE(watch, 0) << folder;
        tags[watch] = tag;
    }

    // The names deleted in each watched folder, in order.
    std::map<std::string, std::vector<std::string>> Read() {
        std::map<std::string, std::vector<std::string>> deleted;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t size; (size = ::read(queue, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_DELETE) != 0) deleted[tags[event->wd]].push_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return deleted;
    }

private:
    int queue;
    std::map<int, std::string> tags;
};

// A kill at any moment of a removal leaves a folder that the next export still recognises: the
// staging folder keeps its marker and the commit's state file until everything else is gone, and
// a slice folder keeps its "config.ini" until its layers are gone.
TEST(StagedExportFolderTests, RemovalTakesTheMarkerLast) {
    struct Case {
        const char* name;
        bool commit;  // else the export fails
        bool exchange;
        std::vector<std::string> staging;  // deleted in the staging folder, in order
    };
    const Case cases[] = {
        {"failed export", false, true, {"part.sl1", ProcessFolderMarker}},
        {"commit by exchange", true, true, {"part.sl1", ".replacing", ProcessFolderMarker}},
        {"commit by two renames", true, false, {".previous", ".replacing", ProcessFolderMarker}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder temp;
        const fs::path target = temp.Path() / "part.sl1";
        DeletionLog log;
        StagedExportFolder::CommitSteps steps;
        steps.exchange = c.exchange;
        if (c.commit) {
            writeEarlierExport(target);
            writeBytes(target / "thumbnail" / "thumbnail400x400.png", "picture");
            // The older export is removed where the commit moved it.
            steps.beforeReplace = [&] {
                log.Watch(target, "slice folder");
                log.Watch(target / "thumbnail", "thumbnail");
            };
        }
        std::optional<StagedExportFolder> output(std::in_place, target, steps);
        ASSERT_TRUE(output->Open()) << output->Error();
        const fs::path written = output->WritePath();
        log.Watch(written.parent_path(), "staging");
        for (const char* file : {"part00000.png", "part00001.png", "config.ini", "config.json",
                                 "thumbnail/thumbnail400x400.png"}) {
            writeBytes(written / file, "written");
        }
        if (!c.commit) {
            log.Watch(written, "slice folder");
            log.Watch(written / "thumbnail", "thumbnail");
        }

        if (c.commit) {
            ASSERT_TRUE(output->Commit()) << output->Error();
        }
        output.reset();
        std::map<std::string, std::vector<std::string>> deleted = log.Read();
        EXPECT_EQ(deleted["staging"], c.staging);
        EXPECT_EQ(deleted["thumbnail"], std::vector<std::string>{"thumbnail400x400.png"});
        ASSERT_FALSE(deleted["slice folder"].empty());
        EXPECT_EQ(deleted["slice folder"].back(), "config.ini");
        EXPECT_EQ(namesIn(temp.Path()),
                  c.commit ? std::vector<std::string>{"part.sl1"} : std::vector<std::string>{});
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

// A process that has ended: the number of a child that exited and was waited for.
pid_t endedProcess() {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    if (ended > 0) ::waitpid(ended, nullptr, 0);
    return ended;
}

// A child that runs until the test ends: it waits for its pipe to close.
class RunningProcess {
public:
    RunningProcess() {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0) return;
        id = ::fork();
        if (id == 0) {
            ::close(ends[1]);
            char byte = 0;
            while (::read(ends[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ends[0]);
        pipe = ends[1];
    }
    ~RunningProcess() {
        ::close(pipe);
        if (id > 0) ::waitpid(id, nullptr, 0);
    }
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t Id() const { return id; }

private:
    pid_t id = -1;
    int pipe = -1;
};

// The start time of a process in clock ticks after boot, read apart from the code under test:
// the 20th field after the command name, which ends at the last parenthesis.
std::uint64_t startTimeOf(pid_t process) {
    std::string stat = ReadFileBytes("/proc/" + std::to_string(process) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 20; ++i) fields >> field;
    return std::stoull(field);
}

const char* const StagingPurpose = "an unfinished slice export";

// A staging folder is removed only when its marker proves that its process ended on this
// computer: another computer sharing the folder, a container or sandbox beside this run, or a
// process that may still run under the number leaves it alone, and so does a marker without the
// proof.
TEST(StagedExportFolderTests, OnlyStagingFoldersOfProvenEndedProcessesAreRemoved) {
    const std::optional<ProcessFolderOwner> self = ThisProcessFolderOwner();
    ASSERT_TRUE(self);
    const RunningProcess running;
    ASSERT_GT(running.Id(), 0);
    const pid_t ended = endedProcess();
    ASSERT_GT(ended, 0);
    const auto owner = [&](pid_t process, const std::function<void(ProcessFolderOwner&)>& change) {
        ProcessFolderOwner owner = *self;
        owner.process = process;
        owner.started = process == running.Id() ? startTimeOf(process) : 1;
        change(owner);
        return ProcessFolderMarkerText(owner, StagingPurpose);
    };
    const auto same = [](ProcessFolderOwner&) {};
    const std::string otherBoot = "00000000-0000-4000-8000-000000000000";
    struct Case {
        const char* name;
        pid_t process;  // in the folder's name
        std::string marker;
        bool removed;
    };
    const Case cases[] = {
        {"running", running.Id(), owner(running.Id(), same), false},
        {"number taken over by another process", running.Id(),
         owner(running.Id(), [](ProcessFolderOwner& o) { ++o.started; }), true},
        {"ended", ended, owner(ended, same), true},
        {"ended in an earlier boot", ended,
         owner(ended, [&](ProcessFolderOwner& o) { o.boot = otherBoot; }), true},
        {"another computer", ended, owner(ended, [](ProcessFolderOwner& o) { o.host += "-other"; }),
         false},
        {"another computer of the same name", ended,
         owner(ended,
               [&](ProcessFolderOwner& o) {
                   o.machine = "0123456789abcdef0123456789abcdef";
                   o.boot = otherBoot;
               }),
         false},
        {"another computer, in its own boot", ended,
         owner(ended,
               [&](ProcessFolderOwner& o) {
                   o.host += "-other";
                   o.boot = otherBoot;
               }),
         false},
        {"a container beside this run", ended,
         owner(ended, [](ProcessFolderOwner& o) { o.pidNamespace = "pid:[4026532999]"; }), false},
        {"marker without the proof", ended,
         "Lumetra process " + std::to_string(ended) + ": an unfinished slice export\n", false},
        {"marker of another process", ended, owner(running.Id(), same), false},
    };
    const TemporaryFolder temp;
    int serial = 0;
    std::vector<fs::path> folders;
    for (const Case& c : cases) {
        const fs::path folder = temp.Path() / (".part.sl1.unfinished-" + std::to_string(c.process) +
                                               "-case" + std::to_string(serial++));
        writeBytes(folder / ProcessFolderMarker, c.marker);
        writeBytes(folder / "part.sl1" / "part00000.png", "layer");
        folders.push_back(folder);
    }
    {
        StagedExportFolder output(temp.Path() / "part.sl1");
        ASSERT_TRUE(output.Open()) << output.Error();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(fs::exists(folders[i]), !cases[i].removed);
        if (!cases[i].removed) {
            EXPECT_EQ(ReadFileBytes(folders[i] / "part.sl1" / "part00000.png"), "layer");
        }
    }
}

// The files of an earlier export of two layers, below `folder`.
std::map<std::string, std::string> earlierExport(const std::string& folder) {
    const TemporaryFolder temp;
    writeEarlierExport(temp.Path() / "part.sl1");
    std::map<std::string, std::string> files;
    for (const auto& [file, bytes] : contentsBelow(temp.Path() / "part.sl1")) {
        if (bytes != "<folder>") files[folder + "/" + file] = bytes;
    }
    return files;
}

std::map<std::string, std::string> joined(std::map<std::string, std::string> files,
                                          const std::map<std::string, std::string>& more) {
    files.insert(more.begin(), more.end());
    return files;
}

// A staging folder that a killed export left is removed by the next export to the name only when
// it is provably one: it carries the marker of its ended process and holds only what an export
// writes there, judged as the commit judges. While the export wrote, that is what the writer
// writes; once its commit began (".replacing"), each folder there must be an earlier export by
// the commit's check, for it may be the user's folder that a kill or a failed swap-back left
// there. Folders that merely look alike stay as they are.
TEST(StagedExportFolderTests, OnlyProvenStagingFoldersOfEndedExportsAreRemoved) {
    const pid_t ended = endedProcess();
    ASSERT_GT(ended, 0);
    std::optional<ProcessFolderOwner> owner = ThisProcessFolderOwner();
    ASSERT_TRUE(owner);
    owner->process = ended;
    const TemporaryFolder temp;
    const std::string tag = ".part.sl1.unfinished-" + std::to_string(ended) + "-";
    const std::string marker = ProcessFolderMarkerText(*owner, StagingPurpose);
    const std::map<std::string, std::string> marked = {{ProcessFolderMarker, marker}};
    const std::map<std::string, std::string> committing = {{ProcessFolderMarker, marker},
                                                           {".replacing", ""}};
    const std::string config = earlierExport("part.sl1")["part.sl1/config.ini"];
    ProcessFolderOwner ofFirstProcess = *owner;
    ofFirstProcess.process = 1;
    struct Leftover {
        std::string name;
        std::map<std::string, std::string> files;
        bool removed;
    };
    const Leftover leftovers[] = {
        {tag + "aB3dE6",
         joined(marked, {{"part.sl1/part00000.png", "layer"}, {"part.sl1/config.ini", "half"}}),
         true},
        {tag + "mine", {{"part.sl1/notes.txt", "mine"}}, false},
        {tag + "Zz9Yy8",
         joined(marked, {{"part.sl1/part00000.png", "layer"}, {"notes.txt", "mine"}}), false},
        {tag + "Qq1Ww2", joined(marked, {{"part.sl1/thumbnail/Thumbs.db", "cache"}}), false},
        {tag + "Ee3Rr4",
         {{ProcessFolderMarker, ProcessFolderMarkerText(ofFirstProcess, StagingPurpose)},
          {"part.sl1/part00000.png", "layer"}},
         false},
        // Killed after the exchange: the older export lies in the staging folder.
        {tag + "Cc5Vv6", joined(committing, earlierExport("part.sl1")), true},
        // Killed between the two renames: the older export and the new one.
        {tag + "Bb7Nn8",
         joined(joined(committing, earlierExport(".previous")), earlierExport("part.sl1")), true},
        // Killed while removing the older export: its "config.ini" goes last.
        {tag + "Mm9Kk0",
         joined(committing, {{"part.sl1/config.ini", config}, {"part.sl1/part00001.png", "x"}}),
         true},
        // The user's folders that a kill or a failed swap-back left there.
        {tag + "Hh1Jj2", joined(committing, {{"part.sl1/part00000.png", "mine"}}), false},
        {tag + "Gg3Ff4",
         joined(committing, {{".previous/config.ini", "my settings"},
                             {".previous/part00000.png", "mine"},
                             {"part.sl1/part00000.png", "layer"}}),
         false},
        {tag + "Dd5Ss6",
         joined(joined(committing, earlierExport("part.sl1")), {{"part.sl1/part00007.png", "x"}}),
         false},
        // Only a commit moves a folder there.
        {tag + "Aa7Pp8",
         joined(marked, {{".previous/part00000.png", "older layer"},
                         {".previous/thumbnail/thumbnail400x400.png", "picture"}}),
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
        if (leftover.removed || !fs::exists(folder)) {
            EXPECT_EQ(fs::exists(folder), !leftover.removed);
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

// A killed export's staging folder is removed by the next export into the same folder whatever
// its name: the target name it was for is the folder inside it, and the same proof and judgement
// hold as for the staging folders of the export's own name.
TEST(StagedExportFolderTests, StagingFoldersOfOtherNamesLeftByEndedExportsAreRemoved) {
    const pid_t ended = endedProcess();
    ASSERT_GT(ended, 0);
    const RunningProcess running;
    ASSERT_GT(running.Id(), 0);
    std::optional<ProcessFolderOwner> owner = ThisProcessFolderOwner();
    ASSERT_TRUE(owner);
    owner->process = ended;
    ProcessFolderOwner alive = *owner;
    alive.process = running.Id();
    alive.started = startTimeOf(running.Id());
    const std::map<std::string, std::string> marked = {
        {ProcessFolderMarker, ProcessFolderMarkerText(*owner, StagingPurpose)}};
    const std::map<std::string, std::string> committing = joined(marked, {{".replacing", ""}});
    const std::string tag = ".other.sl1.unfinished-" + std::to_string(ended) + "-";
    struct Leftover {
        std::string name;
        std::map<std::string, std::string> files;
        bool removed;
    };
    const Leftover leftovers[] = {
        {tag + "aB3dE6", joined(marked, {{"other.sl1/other00000.png", "layer"}}), true},
        // Killed before it wrote anything, and after the older export was moved aside.
        {tag + "Qq1Ww2", marked, true},
        {tag + "Cc5Vv6", joined(committing, earlierExport(".previous")), true},
        {".other.sl1.unfinished-" + std::to_string(running.Id()) + "-Rr1Tt2",
         {{ProcessFolderMarker, ProcessFolderMarkerText(alive, StagingPurpose)},
          {"other.sl1/other00000.png", "layer"}},
         false},
        // The folder inside is not the one its name was made for.
        {tag + "Xx1Yy2", joined(marked, {{"third.sl1/third00000.png", "layer"}}), false},
        {tag + "Zz9Yy8", joined(marked, {{"other.sl1/notes.txt", "mine"}}), false},
    };
    const TemporaryFolder temp;
    for (const Leftover& leftover : leftovers) {
        for (const auto& [file, bytes] : leftover.files) {
            writeBytes(temp.Path() / leftover.name / file, bytes);
        }
    }
    {
        StagedExportFolder output(temp.Path() / "part.sl1");
        ASSERT_TRUE(output.Open()) << output.Error();
    }
    for (const Leftover& leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        const fs::path folder = temp.Path() / leftover.name;
        EXPECT_EQ(fs::exists(folder), !leftover.removed);
        if (leftover.removed) continue;
        std::map<std::string, std::string> files;
        for (const auto& [file, bytes] : contentsBelow(folder)) {
            if (bytes != "<folder>") files[file] = bytes;
        }
        EXPECT_EQ(files, leftover.files);
    }
}

// What the export wrote is on the disk before it takes the target's place, and the target's
// folder, which records the move, after it: a power cut leaves the older export or the new one.
TEST(StagedExportFolderTests, TheExportIsOnTheDiskBeforeItReplacesTheTarget) {
    struct Case {
        const char* name;
        bool earlierExport;
        bool exchange;
    };
    const Case cases[] = {{"no target yet", false, true},
                          {"an earlier export, exchanged", true, true},
                          {"an earlier export, two renames", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder temp;
        const fs::path target = temp.Path() / "part.sl1";
        if (c.earlierExport) writeEarlierExport(target);
        std::vector<std::string> events;
        fs::path staging;
        StagedExportFolder::CommitSteps steps;
        steps.exchange = c.exchange;
        steps.synced = [&](const fs::path& folder) {
            if (folder == staging) {
                events.push_back("staged layers synced: " +
                                 ReadFileBytes(staging / "part.sl1" / "part00000.png"));
            } else {
                events.push_back(folder == temp.Path() ? "target's folder synced"
                                                       : "synced " + folder.string());
            }
        };
        steps.beforeReplace = [&] { events.push_back("replacing"); };
        StagedExportFolder output(target, steps);
        ASSERT_TRUE(output.Open()) << output.Error();
        staging = output.WritePath().parent_path();
        writeBytes(output.WritePath() / "part00000.png", "new layer");
        ASSERT_TRUE(output.Commit()) << output.Error();
        std::vector<std::string> expected = {"staged layers synced: new layer"};
        if (c.earlierExport) expected.push_back("replacing");
        expected.push_back("target's folder synced");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(contentsBelow(target),
                  (std::map<std::string, std::string>{{"part00000.png", "new layer"}}));
    }
}

}  // namespace StagedExportFolderTesting
}  // namespace Voxelization
