#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/Timer.h"

TEST(Timer, ReadsInEveryUnitAndZeroOutsideThem) {
    Base::Timer timer;
    const double nanoseconds = timer.GetTime(Base::TimerUnits::Nanoseconds);
    EXPECT_GE(nanoseconds, 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double seconds = timer.GetTime(Base::TimerUnits::Seconds);
    const double milliseconds = timer.GetTime(Base::TimerUnits::Milliseconds);
    EXPECT_GE(seconds, 0.02);
    EXPECT_LT(seconds, 5.0);
    EXPECT_NEAR(milliseconds, seconds * 1e3, 50.0);
    EXPECT_NEAR(timer.GetTime(Base::TimerUnits::Microseconds), seconds * 1e6, 50e3);
    EXPECT_NEAR(timer.GetTime(Base::TimerUnits::Minutes), seconds / 60, 1e-3);
    EXPECT_NEAR(timer.GetTime(Base::TimerUnits::Hours), seconds / 3600, 1e-4);
    EXPECT_EQ(timer.GetTime(static_cast<Base::TimerUnits>(6)), 0.0);
    EXPECT_EQ(timer.GetTime(static_cast<Base::TimerUnits>(-1)), 0.0);
}

TEST(Timer, InitRestarts) {
    Base::Timer timer;
    // A wide gap, so that a busy machine pausing the test between the two calls cannot blur it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    timer.Init();
    EXPECT_LT(timer.GetTime(Base::TimerUnits::Milliseconds), 250.0);
}

TEST(TimeTexts, FormatInTheClassicLocale) {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    time.tm_wday = 2;
    EXPECT_EQ(Base::TimeToString(time, "%Y-%m-%d_%H-%M-%S"), "2024-03-05_07-08-09");
    EXPECT_EQ(Base::TimeToString(time, "%H:%M:%S "), "07:08:09 ");
    EXPECT_EQ(Base::TimeToString(time, "%a %b"), "Tue Mar");
    EXPECT_EQ(Base::TimeToString(time, ""), "");
}

TEST(TimeTexts, CurrentTimeIsWholeSecondsOfTheWallClock) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t now = Base::CurrentTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 1);
    const std::tm utc = Base::CurrentUtcTime();
    const std::time_t seconds = static_cast<std::time_t>(now);
    std::tm expected{};
    gmtime_r(&seconds, &expected);
    EXPECT_EQ(utc.tm_year, expected.tm_year);
    EXPECT_EQ(utc.tm_yday, expected.tm_yday);
    EXPECT_EQ(Base::CurrentUtcTimeString("%Y").size(), 4u);
}
