#include "platform/datetime.h"

#include <cmath>

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a day number

}  // namespace

int64_t EncodeDate(int year, int month, int day) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
         kUnixEpochDay;
}

double EncodeTime(int hour, int minute, int second, int msec) {
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
}

void SplitDateTime(TDateTime dt, int64_t& day, int64_t& msOfDay) {
  if (!std::isfinite(dt)) {
    day = 0;
    msOfDay = 0;
    return;
  }
  // Before 1899-12-30 the whole part still counts days and the fraction is
  // the time of day taken as a positive amount.
  const double whole = std::trunc(dt);
  day = static_cast<int64_t>(whole);
  // Halves rounded up, as llround does for an amount that is never
  // negative, without a call for every line stamped.
  const double exact = std::fabs(dt - whole) * kMSecsPerDay;
  msOfDay = static_cast<int64_t>(exact);
  if (exact - static_cast<double>(msOfDay) >= 0.5) ++msOfDay;
  if (msOfDay >= 86400000) {
    msOfDay -= 86400000;
    day += dt >= 0 ? 1 : -1;
  }
}

TDateParts DecodeDateTime(TDateTime dt) {
  TDateParts p;
  if (!std::isfinite(dt)) return p;
  int64_t d = 0, ms = 0;
  SplitDateTime(dt, d, ms);
  CivilFromDays(d - kUnixEpochDay, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  // 1970-01-01 was a Thursday.
  p.DayOfWeek = static_cast<int>(((d - kUnixEpochDay) % 7 + 7 + 4) % 7);
  return p;
}

TDateTime UnixToDateTime(time_t seconds, long nanoseconds) {
  // The local calendar of the last second a thread asked for: a busy server
  // stamps many lines in each second, and localtime_r takes the C library's
  // one time-zone lock, which every thread stamping a line would wait on.
  // The time zone in force is part of the key, so a zone put in force with
  // tzset is followed at once.
  struct TKept {
    time_t Seconds = 0;
    const char* Names[2] = {nullptr, nullptr};
    long Offset = 0;
    int Daylight = 0;
    double Day = 0;
    double Secs = 0;  // seconds of the day, without the fraction
    bool Valid = false;
  };
  thread_local TKept kept;
  if (!kept.Valid || kept.Seconds != seconds || kept.Names[0] != tzname[0] ||
      kept.Names[1] != tzname[1] || kept.Offset != timezone || kept.Daylight != daylight) {
    struct tm tm {};
    if (localtime_r(&seconds, &tm) == nullptr) return 0;
    kept.Day = static_cast<double>(EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    kept.Secs = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec;
    kept.Seconds = seconds;
    // Read after the conversion, which may have read the zone for the
    // first time.
    kept.Names[0] = tzname[0];
    kept.Names[1] = tzname[1];
    kept.Offset = timezone;
    kept.Daylight = daylight;
    kept.Valid = true;
  }
  const double secs = kept.Secs + nanoseconds / 1e9;
  return kept.Day + secs / kSecsPerDay;
}

time_t DateTimeToUnix(TDateTime dt) {
  const TDateParts p = DecodeDateTime(dt);
  struct tm tm {};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

TDateTime Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Millisecond resolution, like the clock the time stamps were designed for.
  return UnixToDateTime(ts.tv_sec, ts.tv_nsec / 1000000 * 1000000);
}
