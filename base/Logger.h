// The process's one asynchronous logger. Callers format a message (as a rule with Base::Format)
// and queue it with a severity; a writer thread of the logger writes each message as one line to
// standard output (coloured on a terminal) and to the run's log file. Everybody logs through the
// global `BaseLogger`, which the foundation's start-up initialises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/Singleton.h"

namespace Base {

class Logger {
public:
    enum class Severity : int32_t {
        Trace = 0,
        Debug = 1,
        Message = 2,
        Warning = 3,
        Error = 4,
        Fatal = 5,
    };

    class Impl;

    Logger();  // empty handle: logging is a no-op until Init
    Logger(Logger&& other) noexcept;
    Logger& operator=(Logger&& other) noexcept;
    // A copy gets a logger of its own: a second writer thread and a second log file of the
    // same base name (so the next free name), with the same minimum severity.
    Logger(const Logger& other);
    Logger& operator=(const Logger& other);
    ~Logger();

    // Opens a log file in directory, named after name (or the local time when name is empty)
    // plus ".log", and starts the writer thread. Replaces the previous logger only on success.
    void Init(const std::filesystem::path& directory, const std::string& name);
    bool Initialized() const;

    // Queues a message unless its severity is below the minimum. The path text and the number
    // are carried along but never written.
    void Log(Severity severity, std::string&& message, std::string&& path, int32_t number);
    void Log(Severity severity, const std::string& message, const std::string& path,
             int32_t number);

    Severity MinimumSeverity() const;
    void SetMinimumSeverity(Severity severity);

    // Stops the writer thread; with drain true after writing everything queued, else queued
    // messages are dropped. Later messages are discarded.
    void Shutdown(bool drain);

private:
    std::shared_ptr<Impl> impl;
};

}  // namespace Base

extern Base::Singleton<Base::Logger> BaseLogger;
