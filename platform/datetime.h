// Day-count date-time: days since 1899-12-30 as a double, the fraction being
// the time of day, always in local time.
//
// Any thread: plain functions of their arguments and the clock.
#pragma once

#include <cstdint>
#include <ctime>

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
constexpr double kSecsPerDay = 86400.0;

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int DayOfWeek = 0;  // 0 = Sunday
};

// Day number of a calendar date (1899-12-30 is day 0).
int64_t EncodeDate(int year, int month, int day);
// Fraction of a day for a time of day.
double EncodeTime(int hour, int minute, int second, int msec = 0);
inline TDateTime EncodeDateTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                                int ms = 0) {
  const double day = static_cast<double>(EncodeDate(y, mo, d));
  const double t = EncodeTime(h, mi, s, ms);
  return day >= 0 ? day + t : day - t;
}
// Splits a date-time into its parts after rounding it to whole milliseconds,
// so 23:59:59.9996 shows as the next day's midnight rather than 23:59:59.
TDateParts DecodeDateTime(TDateTime dt);
// The first step of DecodeDateTime: the day number and the milliseconds of
// that day (0 to 86399999) after the same rounding. Two date-times with the
// same day and milliseconds decode to the same parts; one that is not a
// number gives day 0 at 0 ms, which decodes as the parts it has too.
void SplitDateTime(TDateTime dt, int64_t& day, int64_t& msOfDay);

// The current local date-time, with millisecond resolution.
TDateTime Now();

// A moment of the system clock as a local date-time.
TDateTime UnixToDateTime(time_t seconds, long nanoseconds = 0);
// A local date-time as a moment of the system clock (whole seconds, mktime's
// rules for the hour that daylight saving skips or repeats).
time_t DateTimeToUnix(TDateTime dt);
