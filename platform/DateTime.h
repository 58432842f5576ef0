// Date-time values in the manner of the class library: a double counting
// days since 1899-12-30 00:00, the fraction being the time of day.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace plat {

using TDateTime = double;

// Days from 1899-12-30 to 1970-01-01.
constexpr double UnixDateDelta = 25569.0;
constexpr double MSecsPerDay = 86400000.0;

// The current local date and time (millisecond resolution).
TDateTime Now();
// The current date and time in UTC.
TDateTime NowUTC();

// Time-zone offset of local time from UTC in minutes, positive east of UTC,
// at the given moment (daylight saving time included).
int LocalUTCOffsetMinutes(time_t at);
int LocalUTCOffsetMinutes();

// Unix seconds (UTC) as a date-time value, without any time-zone offset.
TDateTime UnixToDateTime(int64_t unixSeconds);

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

TDateTime EncodeDateTime(const TDateTimeParts& p);
// Rounded to the millisecond (23:59:59.9996 becomes the next day 00:00:00.000).
TDateTimeParts DecodeDateTime(TDateTime dt);

// "hh:nn:ss.zzz": hours 00-23, minutes, seconds and milliseconds.
std::string TimeText(TDateTime dt);
// "yyyy-mm-dd hh:nn:ss".
std::string DateTimeText(TDateTime dt);

} // namespace plat
