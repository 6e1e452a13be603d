// Stopwatch on the monotonic clock and wall-clock time texts. The process-wide `ApplicationTimer`
// runs from process start, is restarted by the foundation's start-up and yields the run time that
// shutdown reports; the logger stamps its lines and names its files with the time texts.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "base/Singleton.h"

namespace Base {

enum class TimerUnits : int32_t {
    Nanoseconds = 0,
    Microseconds = 1,
    Milliseconds = 2,
    Seconds = 3,
    Minutes = 4,
    Hours = 5,
};

class Timer {
public:
    Timer();  // started: the start is now
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Restarts: the start becomes now.
    void Init();
    // Time since the last start in the given unit; 0.0 for a unit outside the enumeration.
    double GetTime(TimerUnits units) const;

private:
    std::unique_ptr<int64_t> startNanoseconds;
};

// Whole seconds since 1970-01-01 00:00:00 UTC, truncated.
int64_t CurrentTime();
std::tm CurrentLocalTime();
std::tm CurrentUtcTime();
// The current time formatted with a strftime-style pattern, in the classic locale.
std::string CurrentLocalTimeString(const std::string& pattern);
std::string CurrentUtcTimeString(const std::string& pattern);
std::string TimeToString(const std::tm& time, const std::string& pattern);

}  // namespace Base

extern Base::Singleton<Base::Timer> ApplicationTimer;
