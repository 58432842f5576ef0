/*
 * Converts between the system clock, day-count doubles and calendar fields. Clock readings become
 * a day count by dividing seconds by 86400 and adding the offset of 1970; encoding and decoding go
 * through a pair of integer conversions between dates and day numbers. The text functions format
 * what decoding returns. A value does not record its zone, so callers must know whether it holds
 * local time or UTC.
 */
#include "platform/DateTime.h"

#include "platform/Format.h"

#include <cmath>

namespace plat {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so January and February belong to the year before and the leap
    // day falls at the very end.
    y -= m <= 2;
    // Subtracting 399 makes the truncating division round down for negative years, which keeps yoe
    // within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 2 / 5 + 1 - 1 = 0 and 1 April gives 155 / 5 + 1 -
    // 1 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year blocks of 146097
// days.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365, so the last day of a leap
    // year is not counted into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

TDateTime FromTimespec(const timespec& ts, int offsetSeconds) {
    // The integer division cuts the nanoseconds to whole milliseconds.
    const double secs = static_cast<double>(ts.tv_sec + offsetSeconds) + (ts.tv_nsec / 1000000) / 1000.0;
    return secs / 86400.0 + UnixDateDelta;
}

} // namespace

int LocalUTCOffsetMinutes(time_t at) {
    struct tm lt {};
    if (!localtime_r(&at, &lt)) return 0;
    return static_cast<int>(lt.tm_gmtoff / 60);
}

int LocalUTCOffsetMinutes() {
    return LocalUTCOffsetMinutes(time(nullptr));
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm lt {};
    // The offset is taken for the same instant as the clock reading, so a daylight saving change
    // cannot fall between the two. If the conversion fails, UTC is returned.
    const long off = localtime_r(&ts.tv_sec, &lt) ? lt.tm_gmtoff : 0;
    return FromTimespec(ts, static_cast<int>(off));
}

TDateTime NowUTC() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromTimespec(ts, 0);
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
    return static_cast<double>(unixSeconds) / 86400.0 + UnixDateDelta;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    const int64_t days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) +
                         static_cast<int64_t>(UnixDateDelta);
    const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.MilliSecond;
    return static_cast<double>(days) + ms / MSecsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime dt) {
    TDateTimeParts p;
    if (!std::isfinite(dt)) return p;
    // Rounding to whole milliseconds before splitting lets a carry reach the day, so no field can
    // come out as 60 seconds or 24 hours.
    const auto total = static_cast<int64_t>(std::llround(dt * MSecsPerDay));
    int64_t day = total / 86400000;
    int64_t ms = total % 86400000;
    // The time of day counts forward from midnight even before 1899-12-30: -0.25 is -21600000 ms,
    // which becomes day -1 and 64800000 ms, 18:00 on 1899-12-29.
    if (ms < 0) {
        ms += 86400000;
        --day;
    }
    CivilFromDays(day - static_cast<int64_t>(UnixDateDelta), p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.MilliSecond = static_cast<int>(ms % 1000);
    return p;
}

std::string TimeText(TDateTime dt) {
    const TDateTimeParts p = DecodeDateTime(dt);
    return FormatC("%.2d:%.2d:%.2d.%.3d", p.Hour, p.Minute, p.Second, p.MilliSecond);
}

std::string DateTimeText(TDateTime dt) {
    const TDateTimeParts p = DecodeDateTime(dt);
    return FormatC("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

} // namespace plat
