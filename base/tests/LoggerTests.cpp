/*
 * Tests Base::Logger. Init opens a numbered log file in a directory, and Log queues lines filtered
 * by a minimum severity. The queued lines go to the file and to standard output; Shutdown(true)
 * drains the queue, Shutdown(false) discards what is left. Each line starts with an HH:MM:SS
 * stamp, and colour codes appear only on a terminal. Neither output contains the source path or
 * line number passed to Log. Copies share the minimum severity but open their own file, and a
 * logger that was never initialised writes only Fatal lines, to standard error.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "TestSupport.h"
#include "base/Logger.h"

using Base::Logger;
using Severity = Base::Logger::Severity;
using testing::ElementsAre;
using TestSupport::LogLines;
using TestSupport::ReadFile;
using TestSupport::TemporaryDirectory;

namespace {

// Sends standard output to a file (or another descriptor) while alive.
class StdoutRedirect {
public:
    // Flushes first so earlier buffered text does not end up in the target; the duplicate of the
    // original descriptor allows it to be restored.
    explicit StdoutRedirect(int target) {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(target, STDOUT_FILENO);
    }
    // Flushes before restoring, so text buffered during the redirect reaches the target, then
    // restores and closes the saved duplicate.
    ~StdoutRedirect() {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    int saved;
};

// Digits where the pattern has '9', the pattern's own byte elsewhere.
bool MatchesDigitPattern(std::string_view text, std::string_view pattern) {
    // The lengths must match, so a line shorter than the pattern never counts as stamped.
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                              : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// Removes every "HH:MM:SS " stamp that starts a line.
std::string WithoutTimeStamps(const std::string& text) {
    std::string result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Each piece keeps its newline; a last line without one runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        if (MatchesDigitPattern(std::string_view(line).substr(0, 9), "99:99:99 ")) line.erase(0, 9);
        result += line;
        start = end;
    }
    return result;
}

}  // namespace

// Debug and Trace are below the default Message and are dropped. The moved-from strings of a
// filtered call must stay intact, which shows that filtering happens before any move.
TEST(Logger, FiltersBelowTheMinimumAndLeavesTheCallersTexts) {
    TemporaryDirectory dir;
    Logger logger;
    logger.Init(dir.path, "run");
    EXPECT_EQ(logger.MinimumSeverity(), Severity::Message);
    std::string message = "dropped";
    std::string path = "file.cpp";
    logger.Log(Severity::Debug, std::move(message), std::move(path), 7);
    EXPECT_EQ(message, "dropped");
    EXPECT_EQ(path, "file.cpp");
    logger.Log(Severity::Trace, "trace", "", 0);
    logger.Log(Severity::Message, "kept", "", 0);
    logger.SetMinimumSeverity(Severity::Debug);
    logger.Log(Severity::Debug, "debug now", "", 0);
    logger.Shutdown(true);
    EXPECT_THAT(LogLines(dir.path / "run.log"), ElementsAre("Message: kept", "Debug: debug now"));
}

// With standard output sent to a regular file, the console bytes equal the file bytes: no escape
// codes, no path or number, format-like text kept literal, and an embedded newline gives a second
// line with no prefix.
TEST(Logger, RedirectedConsoleEqualsTheFileAndNeverShowsPathOrNumber) {
    TemporaryDirectory dir;
    const std::filesystem::path console = dir.path / "console.txt";
    const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
        StdoutRedirect redirect(fd);
        Logger logger;
        logger.Init(dir.path / "logs", "run");
        logger.SetMinimumSeverity(Severity::Trace);
        const Severity all[] = {Severity::Trace,   Severity::Debug, Severity::Message,
                                Severity::Warning, Severity::Error, Severity::Fatal};
        for (Severity severity : all) {
            logger.Log(severity, "text %s 100%", "SECRET_PATH", 987654);
        }
        logger.Log(Severity::Message, std::string("two\nlines"), std::string("SECRET_PATH"), 1);
        logger.Shutdown(true);
    }
    close(fd);
    const std::string file = ReadFile(dir.path / "logs" / "run.log");
    EXPECT_EQ(ReadFile(console), file);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find("SECRET_PATH"), std::string::npos);
    EXPECT_EQ(file.find("987654"), std::string::npos);
    EXPECT_THAT(LogLines(dir.path / "logs" / "run.log"),
                ElementsAre("Trace: text %s 100%", "Debug: text %s 100%", "Message: text %s 100%",
                            "Warning: text %s 100%", "Error: text %s 100%", "Fatal: text %s 100%",
                            "Message: two", "lines"));
    std::istringstream lines(file);
    std::string first;
    std::getline(lines, first);
    EXPECT_TRUE(MatchesDigitPattern(first.substr(0, 9), "99:99:99 ")) << first;
}

// A pseudo-terminal makes standard output a terminal, so colour codes appear; raw mode stops \n
// from being turned into \r\n.
TEST(Logger, TerminalLinesAreColouredTheFileIsNot) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios settings{};
    tcgetattr(slave, &settings);
    cfmakeraw(&settings);  // no newline translation
    tcsetattr(slave, TCSANOW, &settings);

    TemporaryDirectory dir;
    {
        StdoutRedirect redirect(slave);
        Logger logger;
        logger.Init(dir.path, "tty");
        logger.Log(Severity::Warning, "careful", "", 0);
        logger.Log(Severity::Error, "bad", "", 0);
        logger.Log(Severity::Fatal, "worse", "", 0);
        logger.Shutdown(true);
    }
    // Shutdown(true) has already drained the queue, so one read of up to 512 bytes collects all
    // three lines.
    std::string console(512, '\0');
    const ssize_t got = read(master, console.data(), console.size());
    ASSERT_GT(got, 0);
    console.resize(static_cast<size_t>(got));
    close(slave);
    close(master);

    const std::string expected = std::string("\x1b[33mWarning: careful\x1b[0m\n") +
                                 "\x1b[1;31mError: bad\x1b[0m\n" + "\x1b[31mFatal: worse\x1b[0m\n";
    EXPECT_EQ(WithoutTimeStamps(console), expected);
    EXPECT_THAT(LogLines(dir.path / "tty.log"),
                ElementsAre("Warning: careful", "Error: bad", "Fatal: worse"));
}

// An empty name gives a date-time stem in a directory that is created on demand. A taken name,
// whether a file or a directory, moves on to the next _N suffix, and a copied logger also takes
// the next free name.
TEST(Logger, FileNamesTakeTheNextFreeNumber) {
    TemporaryDirectory dir;
    const std::filesystem::path logs = dir.path / "a" / "b";
    Logger first;
    first.Init(logs, "");  // a directory that does not exist yet, named after the time
    const std::vector<std::filesystem::path> created = {
        std::filesystem::directory_iterator(logs)->path()};
    const std::string stem = created[0].stem().string();
    EXPECT_TRUE(MatchesDigitPattern(stem, "9999-99-99_99-99-99")) << stem;

    Logger named;
    named.Init(logs, "run");
    std::filesystem::create_directory(logs / "run_1.log");  // a directory counts as taken
    Logger second;
    second.Init(logs, "run");
    Logger third(second);  // a copy opens the next free name too
    for (const char* name : {"run.log", "run_2.log", "run_3.log"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(logs / name)) << name;
    }
}

TEST(Logger, AllNamesTakenLeavesTheHandleAsItWas) {
    TemporaryDirectory dir;
    TestSupport::WriteFile(dir.path / "base.log", "");
    for (int i = 1; i <= 999; ++i) {
        TestSupport::WriteFile(dir.path / ("base_" + std::to_string(i) + ".log"), "");
    }
    Logger logger;
    try {
        logger.Init(dir.path, "base");
        FAIL() << "Init succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not find available log file name.");
    }
    EXPECT_FALSE(logger.Initialized());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "base_1000.log"));

    std::filesystem::remove(dir.path / "base_999.log");
    logger.Init(dir.path, "base");
    EXPECT_TRUE(logger.Initialized());
    EXPECT_EQ(std::filesystem::file_size(dir.path / "base.log"), 0u);  // never truncated
}

// The error names the first candidate path, built as directory, name and ".log".
TEST(Logger, UnwritableDirectoryNamesTheCandidate) {
    Logger logger;
    try {
        logger.Init("/proc/self", "x");
        FAIL() << "Init succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not open log file: /proc/self/x.log.");
    }
    EXPECT_FALSE(logger.Initialized());
}

// Shutdown(true) writes all 2000 lines in order. Later Log calls are dropped, repeated shutdowns
// are harmless, and Initialized stays true. Shutdown(false) keeps only an in-order prefix of the
// 20000 queued lines.
TEST(Logger, ShutdownDrainsOrDiscardsAndLaterMessagesAreDropped) {
    TemporaryDirectory dir;
    Logger logger;
    logger.Init(dir.path, "drain");
    for (int i = 0; i < 2000; ++i) logger.Log(Severity::Message, std::to_string(i), "", 0);
    logger.Shutdown(true);
    const auto lines = LogLines(dir.path / "drain.log");
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.back(), "Message: 1999");

    logger.Log(Severity::Fatal, "after shutdown", "", 0);
    logger.Shutdown(true);
    logger.Shutdown(false);
    EXPECT_TRUE(logger.Initialized());
    EXPECT_EQ(LogLines(dir.path / "drain.log").size(), 2000u);

    Logger discarding;
    discarding.Init(dir.path, "discard");
    for (int i = 0; i < 20000; ++i) discarding.Log(Severity::Message, std::to_string(i), "", 0);
    discarding.Shutdown(false);
    const auto kept = LogLines(dir.path / "discard.log");
    EXPECT_LT(kept.size(), 20000u);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], "Message: " + std::to_string(i));
}

// The copy inherits the Error minimum, so its Warning is dropped, and it writes to orig_1.log.
// Self-assignment keeps the original's file, and only these two files exist.
TEST(Logger, CopiesShareTheMinimumButNotTheFileSelfAssignmentKeepsAll) {
    TemporaryDirectory dir;
    Logger original;
    original.Init(dir.path, "orig");
    original.SetMinimumSeverity(Severity::Error);
    Logger copy(original);
    EXPECT_EQ(copy.MinimumSeverity(), Severity::Error);
    copy.Log(Severity::Warning, "filtered", "", 0);
    copy.Log(Severity::Error, "in the copy", "", 0);
    Logger& alias = original;
    original = alias;
    original.Log(Severity::Error, "in the original", "", 0);
    copy.Shutdown(true);
    original.Shutdown(true);
    EXPECT_THAT(LogLines(dir.path / "orig.log"), ElementsAre("Error: in the original"));
    EXPECT_THAT(LogLines(dir.path / "orig_1.log"), ElementsAre("Error: in the copy"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              2);
}

// Two threads log 300-byte lines; each of the 1000 lines must be one whole message, never a mix of
// the two.
TEST(Logger, ConcurrentLinesStayWhole) {
    TemporaryDirectory dir;
    Logger logger;
    logger.Init(dir.path, "threads");
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    std::thread first([&] {
        for (int i = 0; i < 500; ++i) logger.Log(Severity::Message, a, "", 0);
    });
    std::thread second([&] {
        for (int i = 0; i < 500; ++i) logger.Log(Severity::Message, b, "", 0);
    });
    first.join();
    second.join();
    logger.Shutdown(true);
    const auto lines = LogLines(dir.path / "threads.log");
    ASSERT_EQ(lines.size(), 1000u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(line == "Message: " + a || line == "Message: " + b);
    }
}

// An uninitialised logger ignores SetMinimumSeverity, drops the Warning, and writes only the Fatal
// line to standard error, without a time stamp; Shutdown and copying do nothing harmful.
TEST(Logger, EmptyHandleIsHarmlessAndShowsErrorsOnStandardError) {
    Logger empty;
    EXPECT_FALSE(empty.Initialized());
    EXPECT_EQ(empty.MinimumSeverity(), Severity::Message);
    empty.SetMinimumSeverity(Severity::Debug);
    EXPECT_EQ(empty.MinimumSeverity(), Severity::Message);
    testing::internal::CaptureStderr();
    empty.Log(Severity::Warning, "quiet", "", 0);
    empty.Log(Severity::Fatal, "start-up failed", "", 0);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText, "Fatal: start-up failed\n");
    empty.Shutdown(true);
    Logger copy(empty);
    EXPECT_FALSE(copy.Initialized());
}

// Out-of-range severities take the nearest row: a minimum of -5 lets everything through, 9 is
// shown as Fatal and -2 as Trace.
TEST(Logger, SeveritiesOutsideTheTableUseTheNearestRow) {
    TemporaryDirectory dir;
    Logger logger;
    logger.Init(dir.path, "range");
    logger.SetMinimumSeverity(static_cast<Severity>(-5));
    logger.Log(static_cast<Severity>(9), "high", "", 0);
    logger.Log(static_cast<Severity>(-2), "low", "", 0);
    logger.Shutdown(true);
    EXPECT_THAT(LogLines(dir.path / "range.log"), ElementsAre("Fatal: high", "Trace: low"));
}

TEST(Logger, LastShareReleasedOnTheWriterThreadWritesEverything) {
    TemporaryDirectory dir;
    {
        Logger logger;
        logger.Init(dir.path, "orphan");
        for (int i = 0; i < 500; ++i) logger.Log(Severity::Message, std::to_string(i), "", 0);
        // No Shutdown: the queued messages keep the logger alive on its own thread.
    }
    std::vector<std::string> lines;
    // Polls for up to 500 × 10 ms until the file holds all 500 lines.
    for (int attempt = 0; attempt < 500 && lines.size() < 500; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = LogLines(dir.path / "orphan.log");
    }
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.back(), "Message: 499");
}
