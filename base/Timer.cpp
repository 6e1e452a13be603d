/*
 * Elapsed time is kept as steady-clock nanoseconds held by each Timer. GetTime subtracts the
 * stored start from a fresh reading and divides by the chosen unit's nanosecond count. Wall-clock
 * texts go from CurrentTime's whole seconds, through a conversion to std::tm done under a lock, to
 * TimeToString's formatting.
 */
#include "base/Timer.h"

#include <chrono>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

namespace Base {

namespace {

// The steady clock is monotonic, so a change to the wall clock can never make a Timer's elapsed
// time jump or go negative.
int64_t MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The C library's conversions return a buffer shared between calls.
std::mutex& TimeConversionMutex() {
    static std::mutex mutex;
    return mutex;
}

// The lock covers only the C call and the copy out of its shared buffer. A failed conversion
// returns null and yields a zero-filled tm instead of a dereference.
std::tm ConvertCurrentTime(bool local) {
    const std::time_t seconds = static_cast<std::time_t>(CurrentTime());
    std::lock_guard<std::mutex> lock(TimeConversionMutex());
    const std::tm* converted = local ? std::localtime(&seconds) : std::gmtime(&seconds);
    return converted ? *converted : std::tm{};
}

}  // namespace

Timer::Timer() : startNanoseconds(std::make_unique<int64_t>(MonotonicNanoseconds())) {}

Timer::~Timer() = default;

void Timer::Init() { *startNanoseconds = MonotonicNanoseconds(); }

double Timer::GetTime(TimerUnits units) const {
    // The subtraction is done in integers before the cast, so only the difference is rounded: 1.5
    // s elapsed is 1500000000 ns, which the Seconds case divides down to 1.5.
    const double elapsed = static_cast<double>(MonotonicNanoseconds() - *startNanoseconds);
    switch (units) {
        case TimerUnits::Nanoseconds:
            return elapsed;
        case TimerUnits::Microseconds:
            return elapsed / 1000.0;
        case TimerUnits::Milliseconds:
            return elapsed / 1000000.0;
        case TimerUnits::Seconds:
            return elapsed / 1000000000.0;
        case TimerUnits::Minutes:
            return elapsed / 60000000000.0;
        case TimerUnits::Hours:
            return elapsed / 3600000000000.0;
    }
    // Reached only for a TimerUnits value cast from an int32_t outside the six enumerators.
    return 0.0;
}

int64_t CurrentTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::tm CurrentLocalTime() { return ConvertCurrentTime(true); }

std::tm CurrentUtcTime() { return ConvertCurrentTime(false); }

std::string CurrentLocalTimeString(const std::string& pattern) {
    return TimeToString(CurrentLocalTime(), pattern);
}

std::string CurrentUtcTimeString(const std::string& pattern) {
    return TimeToString(CurrentUtcTime(), pattern);
}

std::string TimeToString(const std::tm& time, const std::string& pattern) {
    std::ostringstream stream;
    // The classic locale makes the output independent of the process's global locale.
    stream.imbue(std::locale::classic());
    stream << std::put_time(&time, pattern.c_str());
    return stream.str();
}

}  // namespace Base
