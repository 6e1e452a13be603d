/*
 * Tests the timer, the time text formatting and the wall clock readings. The timer tests check
 * that readings taken in each unit agree once they are converted to seconds. They also check that
 * units outside the known set read zero and that Init starts the count again. The time text tests
 * format a fixed date with several strftime-style patterns and compare the current time with the
 * system clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/Timer.h"

TEST(Timer, ReadsInEveryUnitAndZeroOutsideThem) {
    Base::Timer timer;
    const double nanoseconds = timer.GetTime(Base::TimerUnits::Nanoseconds);
    EXPECT_GE(nanoseconds, 0.0);
    // Sleeping 20 ms means every later reading is at least 0.02 s, which the loop checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each reading in another unit lies between the readings in seconds taken before and after
    // it, however long the machine pauses the test between the calls.
    struct Case {
        Base::TimerUnits units;
        double perSecond;
    };
    // perSecond turns a reading into seconds. For example, 20 ms reads 2e7 ns, and 2e7 / 1e9 gives
    // 0.02 s; in minutes it reads about 3.3e-4, and dividing by 1/60 gives 0.02 s again.
    const Case cases[] = {{Base::TimerUnits::Nanoseconds, 1e9},
                          {Base::TimerUnits::Microseconds, 1e6},
                          {Base::TimerUnits::Milliseconds, 1e3},
                          {Base::TimerUnits::Minutes, 1.0 / 60},
                          {Base::TimerUnits::Hours, 1.0 / 3600}};
    for (const Case& c : cases) {
        // Failures are labelled with the unit's integer value, so the case that failed can be told
        // apart.
        SCOPED_TRACE(static_cast<int>(c.units));
        const double before = timer.GetTime(Base::TimerUnits::Seconds);
        const double reading = timer.GetTime(c.units) / c.perSecond;
        const double after = timer.GetTime(Base::TimerUnits::Seconds);
        EXPECT_GE(before, 0.02);
        // The relative margin of 1e-9 lets through rounding from the division by perSecond.
        EXPECT_GE(reading, before * (1 - 1e-9));
        EXPECT_LE(reading, after * (1 + 1e-9));
    }
    // The casts to 6 and -1 give units outside the listed ones, and each of them must read exactly
    // 0.0.
    EXPECT_EQ(timer.GetTime(static_cast<Base::TimerUnits>(6)), 0.0);
    EXPECT_EQ(timer.GetTime(static_cast<Base::TimerUnits>(-1)), 0.0);
}

TEST(Timer, InitRestarts) {
    Base::Timer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A restarted timer shows at most the time since just before Init, however long the machine
    // pauses the test; one left running would also show the 300 ms before it.
    const auto beforeInit = std::chrono::steady_clock::now();
    timer.Init();
    const double reading = timer.GetTime(Base::TimerUnits::Milliseconds);
    // The bound is measured after the reading, so it covers the Init call and the GetTime call as
    // well.
    const double bound =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beforeInit)
            .count();
    EXPECT_LE(reading, bound);
}

TEST(TimeTexts, FormatInTheClassicLocale) {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    // Months count from 0, so 2 is March. The year is stored as an offset from 1900, and tm_wday 2
    // is Tuesday, which "%a" must print.
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    time.tm_wday = 2;
    EXPECT_EQ(Base::TimeToString(time, "%Y-%m-%d_%H-%M-%S"), "2024-03-05_07-08-09");
    EXPECT_EQ(Base::TimeToString(time, "%H:%M:%S "), "07:08:09 ");
    EXPECT_EQ(Base::TimeToString(time, "%a %b"), "Tue Mar");
    // An empty format must give an empty text.
    EXPECT_EQ(Base::TimeToString(time, ""), "");
}

TEST(TimeTexts, CurrentTimeIsWholeSecondsOfTheWallClock) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t now = Base::CurrentTime();
    EXPECT_GE(now, before);
    // The extra second allows for a second boundary that passes between the two clock reads.
    EXPECT_LE(now, before + 1);
    const std::tm utc = Base::CurrentUtcTime();
    const std::time_t seconds = static_cast<std::time_t>(now);
    std::tm expected{};
    // gmtime_r converts the same whole seconds to UTC, giving the broken-down time that
    // CurrentUtcTime is compared with.
    gmtime_r(&seconds, &expected);
    EXPECT_EQ(utc.tm_year, expected.tm_year);
    EXPECT_EQ(utc.tm_yday, expected.tm_yday);
    // The "%Y" format gives four digits for any year from 1000 to 9999.
    EXPECT_EQ(Base::CurrentUtcTimeString("%Y").size(), 4u);
}
