/*
 * Runs the logger behind a shared Impl that owns the console colouring, the run's log file and a
 * queue whose callback writes each entry. Log filters by the atomic minimum severity and pushes
 * the message onto the queue along with a shared_ptr to the Impl. The queue's callback then calls
 * WriteLine, which stamps the local time and writes the same line to standard output and to the
 * file. An Impl is only ever made by Init through make_shared, which shared_from_this in Log
 * relies on.
 */
#include "base/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/ThreadedQueue.h"
#include "base/Timer.h"

namespace Base {

namespace {

// Indexed by SeverityRow; each word carries its own separator so WriteLine only concatenates.
constexpr std::array<std::string_view, 6> SeverityWords = {
    "Trace: ", "Debug: ", "Message: ", "Warning: ", "Error: ", "Fatal: ",
};

// Used only when standard output is a terminal; row 0 equals ResetCode, so Trace lines carry no
// colour.
constexpr std::array<std::string_view, 6> SeverityColours = {
    "\x1b[0m", "\x1b[36m", "\x1b[32m", "\x1b[33m", "\x1b[1;31m", "\x1b[31m",
};

constexpr std::string_view ResetCode = "\x1b[0m";

constexpr uint32_t QueueCapacity = 4294967295u;

// Values outside the enumeration use the nearest row of the word and colour tables.
size_t SeverityRow(Logger::Severity severity) {
    const int32_t value = static_cast<int32_t>(severity);
    // For example, a value of 7 gives row 5 (Fatal) and -2 gives row 0 (Trace).
    return static_cast<size_t>(value < 0 ? 0 : (value > 5 ? 5 : value));
}

bool PathExists(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling symlink counts as taken and its name is
    // skipped; errors other than not-found throw.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("exists", path, error);
    }
    return std::filesystem::exists(status);
}

}  // namespace

class Logger::Impl : public std::enable_shared_from_this<Logger::Impl> {
public:
    // Members are built before the body runs, so the queue and its callback exist before the file
    // is opened; if OpenLogFile throws, the whole construction fails.
    Impl(const std::filesystem::path& directory, const std::string& name)
        : directory(directory),
          baseName(name.empty() ? CurrentLocalTimeString("%Y-%m-%d_%H-%M-%S") : name),
          queue(
              [this](Severity&& severity, std::string&& message, std::string&& path,
                     int32_t&& number, std::shared_ptr<Impl>&&) {
                  // The carried shared_ptr is dropped here; the path text is converted even though
                  // WriteLine ignores it.
                  WriteLine(severity, message, std::filesystem::path(path), number);
              },
              QueueCapacity) {
        // Otherwise colourCodes and resetCode stay empty views, so redirected output gets plain
        // text.
        if (isatty(STDOUT_FILENO)) {
            for (size_t i = 0; i < colourCodes.size(); ++i) colourCodes[i] = SeverityColours[i];
            resetCode = ResetCode;
        }
        OpenLogFile();
    }

    // Stop(false) drops anything still queued.
    ~Impl() { queue.Stop(false); }

    void OpenLogFile();
    void WriteLine(Severity severity, const std::string& message, const std::filesystem::path& path,
                   int32_t number);

    std::array<std::string_view, 6> colourCodes{};
    std::string_view resetCode;
    std::filesystem::path directory;
    std::string baseName;
    std::ofstream logFile;
    // Each entry holds a shared_ptr to this Impl, so the Impl stays alive as long as entries wait
    // in its queue.
    ThreadedQueue<Severity, std::string, std::string, int32_t, std::shared_ptr<Impl>> queue;
    // Read by every logging thread; set during start-up.
    std::atomic<Severity> minimumSeverity{Severity::Message};
};

void Logger::Impl::OpenLogFile() {
    std::error_code error;
    const bool directoryExists = std::filesystem::exists(directory, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("exists", directory, error);
    }
    if (!directoryExists) {
        std::filesystem::create_directories(directory, error);
        if (error) throw std::filesystem::filesystem_error("create_directories", directory, error);
    }

    std::filesystem::path candidate = directory / (baseName + ".log");
    // Names tried are base.log, then base_1.log up to base_999.log; after the attempt at
    // base_999.log, counter is 1000 and the search throws.
    for (int counter = 1;; ++counter) {
        if (!PathExists(candidate)) {
            // Created exclusively: a second run started in the same second must not truncate
            // this one's log; on a lost race the next name is tried.
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::close(fd);
                // The descriptor only claimed the name; the stream reopens the now empty file for
                // writing.
                logFile.open(candidate, std::ios::out | std::ios::trunc);
                if (!logFile.is_open()) {
                    throw std::runtime_error("Could not open log file: " + candidate.string() +
                                             ".");
                }
                return;
            }
            // Only a name taken by someone else moves on to the next candidate; any other failure
            // ends the search.
            if (errno != EEXIST) {
                throw std::runtime_error("Could not open log file: " + candidate.string() + ".");
            }
        }
        if (counter == 1000) throw std::runtime_error("Could not find available log file name.");
        candidate = directory / (baseName + "_" + std::to_string(counter) + ".log");
    }
}

void Logger::Impl::WriteLine(Severity severity, const std::string& message,
                             const std::filesystem::path&, int32_t) {
    // One timestamp serves both outputs, so console and file lines match.
    const std::string time = CurrentLocalTimeString("%H:%M:%S ");
    const size_t row = SeverityRow(severity);
    std::cout << time << colourCodes[row] << SeverityWords[row] << message << resetCode << '\n';
    // Each line is flushed at once, so a crash loses only entries still queued.
    std::cout.flush();
    // Once the file stream has failed, lines go only to the console.
    if (logFile.good()) {
        logFile << time << SeverityWords[row] << message << '\n';
        logFile.flush();
    }
}

Logger::Logger() = default;

Logger::Logger(Logger&& other) noexcept = default;

// The previous Impl is released here; its writer stops when the last share of it goes.
Logger& Logger::operator=(Logger&& other) noexcept {
    impl = std::move(other.impl);
    return *this;
}

// Copying an empty handle yields an empty handle.
Logger::Logger(const Logger& other) {
    if (other.impl) {
        Init(other.impl->directory, other.impl->baseName);
        impl->minimumSeverity = other.impl->minimumSeverity.load();
    }
}

Logger& Logger::operator=(const Logger& other) {
    if (this != &other) {
        // Built first, so a throw from Init leaves this logger unchanged.
        Logger copy(other);
        impl = std::move(copy.impl);
    }
    return *this;
}

Logger::~Logger() = default;

void Logger::Init(const std::filesystem::path& directory, const std::string& name) {
    impl = std::make_shared<Impl>(directory, name);
}

bool Logger::Initialized() const { return impl != nullptr; }

void Logger::Log(Severity severity, std::string&& message, std::string&& path, int32_t number) {
    if (!impl) {
        // Before the logger exists (or after its start failed) an error must not go unseen.
        if (severity >= Severity::Error) {
            std::cerr << SeverityWords[SeverityRow(severity)] << message << std::endl;
        }
        return;
    }
    // Compared against an atomic load, so concurrent SetMinimumSeverity calls are seen without
    // locking.
    if (severity < impl->minimumSeverity) return;
    std::shared_ptr<Impl> share = impl->shared_from_this();
    impl->queue.Push(std::move(severity), std::move(message), std::move(path), std::move(number),
                     std::move(share));
}

void Logger::Log(Severity severity, const std::string& message, const std::string& path,
                 int32_t number) {
    if (!impl) {
        if (severity >= Severity::Error) {
            std::cerr << SeverityWords[SeverityRow(severity)] << message << std::endl;
        }
        return;
    }
    // Filtered before copying, so dropped messages cost no allocation.
    if (severity < impl->minimumSeverity) return;
    std::string messageCopy = message;
    std::string pathCopy = path;
    // The rvalue overload checks the handle and the minimum again.
    Log(severity, std::move(messageCopy), std::move(pathCopy), number);
}

Logger::Severity Logger::MinimumSeverity() const {
    // An empty handle reports Message, the same default a new Impl starts with.
    return impl ? impl->minimumSeverity.load() : Severity::Message;
}

void Logger::SetMinimumSeverity(Severity severity) {
    if (impl) impl->minimumSeverity = severity;
}

void Logger::Shutdown(bool drain) {
    // No-op on an empty handle.
    if (impl) impl->queue.Stop(drain);
}

}  // namespace Base
