// Test helper: routes the global logger into a fresh log file and returns the messages written,
// without their time stamps.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Logger.h"

namespace TestSupport {

class LogCapture {
public:
    LogCapture() {
        static std::atomic<int> counter{0};
        directory = std::filesystem::temp_directory_path() /
                    ("lumetra_log_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(directory);
        BaseLogger.Init(directory, "capture");
        BaseLogger.SetMinimumSeverity(Base::Logger::Severity::Debug);
    }
    ~LogCapture() {
        BaseLogger.Shutdown(false);
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    // Drains the logger and returns "Severity: message" for every line written so far.
    std::vector<std::string> Messages() {
        BaseLogger.Shutdown(true);
        std::vector<std::string> lines;
        std::ifstream stream(directory / "capture.log");
        for (std::string line; std::getline(stream, line);) {
            // Lines start with the local time "%H:%M:%S ".
            lines.push_back(line.size() > 9 ? line.substr(9) : line);
        }
        return lines;
    }

private:
    std::filesystem::path directory;
};

}  // namespace TestSupport
