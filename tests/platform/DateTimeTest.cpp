/*
 * Converts calendar parts to a day-count double and back, and checks the text made from it. Day 0
 * is 1899-12-30 and the fraction is the time of day, so noon adds 0.5. The second test ties that
 * scale to Unix seconds and to the system clock.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plat;

TEST(DateTime, EncodeDecodeAndTimeTextTable) {
    struct Case {
        TDateTimeParts p;
        double value; // NaN: not checked
        const char* time;
        const char* dateTime;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0, "00:00:00.000", "1899-12-30 00:00:00"},
        {{1970, 1, 1, 0, 0, 0, 0}, UnixDateDelta, "00:00:00.000", "1970-01-01 00:00:00"},
        {{2000, 2, 29, 12, 0, 0, 0}, 36585.5, "12:00:00.000", "2000-02-29 12:00:00"},
        {{2024, 12, 31, 23, 59, 59, 999}, NAN, "23:59:59.999", "2024-12-31 23:59:59"},
        {{2025, 6, 1, 7, 5, 3, 42}, NAN, "07:05:03.042", "2025-06-01 07:05:03"},
    };
    for (const auto& c : cases) {
        TDateTime dt = EncodeDateTime(c.p);
        // NaN equals nothing, itself included, so the marker needs isnan.
        if (!std::isnan(c.value)) {
            EXPECT_DOUBLE_EQ(dt, c.value);
        }
        EXPECT_EQ(TimeText(dt), c.time);
        // The date text drops the milliseconds without rounding up: 23:59:59.999 stays at second
        // 59.
        EXPECT_EQ(DateTimeText(dt), c.dateTime);
        TDateTimeParts back = DecodeDateTime(dt);
        EXPECT_EQ(back.Year, c.p.Year);
        EXPECT_EQ(back.Month, c.p.Month);
        EXPECT_EQ(back.Day, c.p.Day);
        EXPECT_EQ(back.MilliSecond, c.p.MilliSecond);
    }
    // Rounding to the millisecond carries into the next day.
    EXPECT_EQ(DateTimeText(1.0 - 0.0004 / 86400.0), "1899-12-31 00:00:00");
}

TEST(DateTime, UnixSecondsAndNowAgreeWithTheClock) {
    EXPECT_DOUBLE_EQ(UnixToDateTime(0), UnixDateDelta);
    // Two days and 43200 seconds make 2.5 days.
    EXPECT_DOUBLE_EQ(UnixToDateTime(86400 * 2 + 43200), UnixDateDelta + 2.5);
    const time_t t = time(nullptr);
    // Now() is local time: UTC plus the local offset (within a minute of slack).
    const double expected = UnixToDateTime(t) + LocalUTCOffsetMinutes(t) / 1440.0;
    // One minute is 1/1440 of a day.
    EXPECT_NEAR(Now(), expected, 1.0 / 1440.0);
    EXPECT_NEAR(NowUTC(), UnixToDateTime(t), 1.0 / 1440.0);
}
