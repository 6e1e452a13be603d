// Helpers shared by the foundation's tests: a temporary folder, reading files, capturing what
// the global logger writes, named pipes that cannot block a test, and a test run again in a child
// process.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace TestSupport {

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-test-XXXXXX");
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = std::filesystem::canonical(pattern);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::filesystem::path path;
};

// The address space the process has mapped, in bytes (a sanitizer's reserved shadow included).
inline std::uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Runs the test named `test` of this executable again in a child process whose environment sets
// `variable` (the test does its work when it sees it), with its output dropped; returns the
// child's wait status. For a test that changes what a process cannot take back (a limit, the
// start of the task library's threads) where it cannot harm the other tests.
inline int RunTestInChild(const std::string& variable, const std::string& test) {
    const std::string command = variable + "=1 /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=" + test + " > /dev/null 2>&1";
    return std::system(command.c_str());
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

inline void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Lines of a log file without their "HH:MM:SS " stamp.
// The names of the entries of a folder, sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> LogLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream stream(ReadFile(file));
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line.size() >= 9 ? line.substr(9) : line);
    }
    return lines;
}

// Points the global logger at a fresh file (minimum severity Debug) for one test.
class LogCapture {
public:
    LogCapture() {
        BaseLogger.Init(directory.path, "capture");
        BaseLogger.SetMinimumSeverity(Base::Logger::Severity::Debug);
    }
    ~LogCapture() { BaseLogger.Shutdown(false); }

    // Drains the logger and returns what it wrote; later messages are not captured.
    std::vector<std::string> Lines() {
        BaseLogger.Shutdown(true);
        return LogLines(directory.path / "capture.log");
    }

private:
    TemporaryDirectory directory;
};

// A flock on a folder held through an open file description of its own, as another process
// holds it: LOCK_SH as another run of the program writing there, LOCK_EX as another program
// (`flock -x folder ...`).
class FolderLockHeld {
public:
    FolderLockHeld(const std::filesystem::path& folder, int operation)
        : descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (descriptor < 0 || flock(descriptor, operation | LOCK_NB) != 0)
            throw std::runtime_error("the folder cannot be locked");
    }
    ~FolderLockHeld() { Release(); }
    FolderLockHeld(const FolderLockHeld&) = delete;
    FolderLockHeld& operator=(const FolderLockHeld&) = delete;
    void Release() {
        if (descriptor >= 0) close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor;
};

// A named pipe, for code that must refuse it without opening it. Should the code open it for
// reading after all, a watcher opens and closes the writing end, so that the read ends at once
// instead of waiting for good; OpenedForReading() then says so.
class NamedPipe {
public:
    explicit NamedPipe(std::filesystem::path file) : path(std::move(file)) {
        std::filesystem::create_directories(path.parent_path());
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        watcher = std::thread([this] {
            while (!stop) {
                // Succeeds only while a reader has the pipe open (or once a regular file took
                // its place, which does not count).
                const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (descriptor >= 0) {
                    struct stat status;
                    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode)) opened = true;
                    close(descriptor);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~NamedPipe() {
        stop = true;
        watcher.join();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool OpenedForReading() const { return opened; }

    const std::filesystem::path path;

private:
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread watcher;
};

}  // namespace TestSupport
