#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "platform/ticks.h"
#include "tests/support/format_settings_guard.h"

namespace {

// Runs a test body under a fixed time zone and restores the old one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

using ScopedFormats = testutil::FormatSettingsGuard;

TFormatSettings Formats(const char* date, const char* time, char sep) {
  TFormatSettings fs;
  fs.ShortDateFormat = date;
  fs.LongTimeFormat = time;
  fs.DecimalSeparator = sep;
  return fs;
}

}  // namespace

TEST(DayCount, KnownDays) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1899, 12, 31), 1);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569);
  EXPECT_EQ(EncodeDate(2008, 1, 1), 39448);
  EXPECT_EQ(EncodeDate(2000, 2, 29) + 1, EncodeDate(2000, 3, 1));
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0), 0.5);
  const TDateParts p = DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 58, 500));
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.Minute, 59);
  EXPECT_EQ(p.Second, 58);
  EXPECT_EQ(p.MSec, 500);
}

TEST(DayCount, RoundsToMillisecondsBeforeSplitting) {
  // A hair below midnight reads as the next day's midnight, not 23:59:59.
  const TDateParts p = DecodeDateTime(39449.0 - 1e-10);
  EXPECT_EQ(p.Day, 2);
  EXPECT_EQ(p.Hour, 0);
  // Before 1899-12-30 the fraction is still the time of day.
  const TDateParts q = DecodeDateTime(-1.25);
  EXPECT_EQ(q.Day, 29);
  EXPECT_EQ(q.Hour, 6);
  // A half millisecond goes up; just below it, down.
  for (const double half : {0.5, 2.5}) {
    const double dt = half / kMSecsPerDay;
    ASSERT_EQ(dt * kMSecsPerDay, half);  // exactly half way
    EXPECT_EQ(DecodeDateTime(dt).MSec, static_cast<int>(half) + 1) << half;
    EXPECT_EQ(DecodeDateTime(std::nextafter(dt, 0.0)).MSec, static_cast<int>(half)) << half;
  }
}

TEST(DayCount, LocalTimeFollowsTimeZone) {
  ScopedTimeZone tz("Europe/Helsinki");
  // 2008-01-01 13:30 UTC is 15:30 in Helsinki (UTC+2 in winter).
  const time_t t = 1199194200;
  const TDateTime dt = UnixToDateTime(t);
  EXPECT_EQ(static_cast<int64_t>(dt), 39448);
  const TDateParts p = DecodeDateTime(dt);
  EXPECT_EQ(p.Hour, 15);
  EXPECT_EQ(p.Minute, 30);
  EXPECT_EQ(DateTimeToUnix(dt), t);
}

// The conversion keeps the calendar of the last second it was asked for;
// what it gives must not depend on that: every millisecond of the second,
// the next second, a second asked again after another, and a zone put in
// force (tzset) within the same second all read as they would uncached.
TEST(DayCount, TheSameSecondGivesWhatItsOwnConversionGives) {
  ScopedTimeZone utc("UTC");
  const time_t t = 1199194200;  // 2008-01-01 13:30:00 UTC
  const TDateTime base = EncodeDateTime(2008, 1, 1, 13, 30, 0);
  for (long ms : {0L, 1L, 250L, 999L}) {
    const TDateParts p = DecodeDateTime(UnixToDateTime(t, ms * 1000000));
    EXPECT_EQ(p.Hour, 13) << ms;
    EXPECT_EQ(p.Second, 0) << ms;
    EXPECT_EQ(p.MSec, ms) << ms;
  }
  EXPECT_DOUBLE_EQ(UnixToDateTime(t), base);
  EXPECT_EQ(DecodeDateTime(UnixToDateTime(t + 1)).Second, 1);
  EXPECT_EQ(DecodeDateTime(UnixToDateTime(t - 86400)).Day, 31);
  EXPECT_DOUBLE_EQ(UnixToDateTime(t), base);
  {
    ScopedTimeZone helsinki("Europe/Helsinki");
    EXPECT_EQ(DecodeDateTime(UnixToDateTime(t)).Hour, 15);
    EXPECT_EQ(DecodeDateTime(UnixToDateTime(t, 500000000)).Hour, 15);
  }
  EXPECT_EQ(DecodeDateTime(UnixToDateTime(t)).Hour, 13);
  // Across midnight and at a change of daylight saving time (2008-03-30
  // 01:00 UTC in Helsinki: 02:59:59 is followed by 04:00:00).
  ScopedTimeZone helsinki("Europe/Helsinki");
  const time_t change = 1206838800;
  EXPECT_EQ(DecodeDateTime(UnixToDateTime(change - 1)).Hour, 2);
  EXPECT_EQ(DecodeDateTime(UnixToDateTime(change)).Hour, 4);
  EXPECT_EQ(DecodeDateTime(UnixToDateTime(change - 1, 999000000)).Hour, 2);
}

TEST(Formats, DateTimeWithMidnightRule) {
  ScopedFormats f(Formats("dd.mm.yyyy", "hh:nn:ss", ','));
  EXPECT_EQ(DateToStr(EncodeDateTime(2008, 1, 1, 15, 30)), "01.01.2008");
  EXPECT_EQ(TimeToStr(EncodeDateTime(2008, 1, 1, 15, 30, 2)), "15:30:02");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2008, 1, 1, 15, 30)), "01.01.2008 15:30:00");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2008, 1, 1)), "01.01.2008");
  EXPECT_EQ(DateTimeToStrFull(0), "30.12.1899 00:00:00");
}

// A stamp made again for the same moment follows the settings in force at
// once, in the thread that made it and in others, also back and forth.
TEST(Formats, TheSameMomentFollowsEveryChangeOfTheSettings) {
  const TDateTime dt = EncodeDateTime(2008, 1, 1, 15, 30, 2, 250);
  const TDateTime midnight = EncodeDateTime(2008, 1, 1);
  struct Case {
    const char* date;
    const char* time;
    char separator;
    const char* stamp;
    const char* full;
    const char* number;
  } cases[] = {
      {"dd.mm.yyyy", "hh:nn:ss", ',', "01.01.2008 15:30:02", "01.01.2008 00:00:00", "1,5"},
      {"yyyy-mm-dd", "hh:nn:ss.zzz", '.', "2008-01-01 15:30:02.250", "2008-01-01 00:00:00.000",
       "1.5"},
      {"dd.mm.yyyy", "hh:nn:ss", ',', "01.01.2008 15:30:02", "01.01.2008 00:00:00", "1,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    ScopedFormats f(Formats(c.date, c.time, c.separator));
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(DateTimeToStr(dt), c.stamp);
      EXPECT_EQ(DateTimeToStrFull(midnight), c.full);
      EXPECT_EQ(FloatToStr(1.5), c.number);
      std::string elsewhere;
      std::thread([&] { elsewhere = DateTimeToStr(dt) + "|" + FormatFixed(1.5, 1); }).join();
      EXPECT_EQ(elsewhere, std::string(c.stamp) + "|" + c.number);
    }
  }
}

// A thread keeps its last stamp while the text cannot change: for the rest
// of the second when neither pattern shows milliseconds, else for the same
// millisecond. A walk back and forth over seconds, exact midnight (the time
// left out) and a moment just after it, rounding up into the next second
// and a year of fewer than four digits reads as the uncached formats give.
TEST(Formats, KeptStampsFollowEveryMomentTheyShow) {
  const TDateTime midnight = EncodeDateTime(2008, 1, 2);
  const double ms = 1.0 / kMSecsPerDay;
  const TDateTime moments[] = {midnight - 1000 * ms,
                               midnight - ms,
                               midnight,
                               midnight + ms,
                               midnight + 999 * ms,
                               midnight,
                               midnight + 999 * ms,
                               midnight + 1000 * ms,
                               midnight + 1500 * ms,
                               midnight + 1501 * ms,
                               midnight + 1999.6 * ms,
                               EncodeDateTime(7, 3, 7, 14, 5, 9, 42),
                               EncodeDateTime(7, 3, 7, 14, 5, 9, 43)};
  const struct {
    const char* date;
    const char* time;
  } patterns[] = {{"d/m/yyyy", "hh:nn:ss"},
                  {"d/m/yyyy", "hh:nn:ss.zzz"},
                  {"yyyy-mm-dd z", "h:n:s ampm"},
                  {"dd.mm.yy", "hh:nn 'z'"}};
  for (const auto& pattern : patterns) {
    ScopedFormats f(Formats(pattern.date, pattern.time, '.'));
    for (const TDateTime dt : moments) {
      const TDateParts p = DecodeDateTime(dt);
      const bool exactMidnight = p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MSec == 0;
      const std::string full =
          FormatDateTime(pattern.date, dt) + " " + FormatDateTime(pattern.time, dt);
      const std::string stamp = exactMidnight ? FormatDateTime(pattern.date, dt) : full;
      SCOPED_TRACE(std::string(pattern.time) + " at " + full);
      EXPECT_EQ(DateTimeToStr(dt), stamp);
      EXPECT_EQ(DateTimeToStrFull(dt), full);
      std::string line = "> ";
      AppendDateTimeToStr(line, dt);
      AppendDateTimeToStrFull(line, dt);
      EXPECT_EQ(line, "> " + stamp + full);
    }
  }
  ScopedFormats f(Formats("yyyy-mm-dd", "hh:nn:ss.zzz", '.'));
  EXPECT_EQ(DateTimeToStr(moments[11]), "0007-03-07 14:05:09.042");
  EXPECT_EQ(DateTimeToStr(moments[12]), "0007-03-07 14:05:09.043");
}

TEST(Formats, Patterns) {
  const TDateTime dt = EncodeDateTime(2009, 3, 7, 14, 5, 9, 42);
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd", "2009-03-07"},     {"d/m/yy", "7/3/09"}, {"h:nn:ss", "14:05:09"},
      {"hh:nn:ss ampm", "02:05:09 PM"}, {"zzz", "042"},       {"\"at\" hh", "at 14"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, dt), c.expected) << c.pattern;
}

TEST(Formats, PatternFromStrftime) {
  EXPECT_EQ(PatternFromStrftime("%m/%d/%y"), "mm/dd/yy");
  EXPECT_EQ(PatternFromStrftime("%d.%m.%Y"), "dd.mm.yyyy");
  EXPECT_EQ(PatternFromStrftime("%H:%M:%S"), "hh:nn:ss");
  EXPECT_EQ(PatternFromStrftime("%I:%M:%S %p"), "hh:nn:ss ampm");
  EXPECT_EQ(PatternFromStrftime("%F"), "yyyy-mm-dd");
}

TEST(Numbers, FloatToStrShortestFifteenDigits) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {39783.5876543019, "39783.5876543019"},
      {3.0 / 86400.0, "3.47222222222222E-5"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {39448.6458333333, "39448.6458333333"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value, '.'), c.expected) << c.value;
  EXPECT_EQ(FloatToStr(39448.5, ','), "39448,5");
  EXPECT_EQ(FloatToStr(3.0 / 86400.0, ','), "3,47222222222222E-5");
}

TEST(Numbers, FixedRoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {1.125, 2, "1.13"},       {1.0, 2, "1.00"},       {0.25, 1, "0.3"},  {0.05, 1, "0.1"},
      {1023.999, 2, "1024.00"}, {5120.0, 2, "5120.00"}, {0.0, 1, "0.0"},   {99.95, 1, "100.0"},
      {-1.125, 2, "-1.13"},     {0.004, 2, "0.00"},     {75.0, 1, "75.0"}, {2.0, 0, "2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFixed(c.value, c.decimals, '.'), c.expected) << c.value;
  EXPECT_EQ(FormatFixed(1.5, 2, ','), "1,50");
  ScopedFormats f(Formats("dd.mm.yyyy", "hh:nn:ss", ','));
  EXPECT_EQ(FormatFloat("0.0", 2.0), "2,0");
}

// The last figure is kept per thread; the same value asked with other
// decimals or another separator, or a value that differs only in its sign,
// is made afresh.
TEST(Numbers, FixedGivesTheSameForTheSameValueOnly) {
  EXPECT_EQ(FormatFixed(4.0, 2, '.'), "4.00");
  EXPECT_EQ(FormatFixed(4.0, 2, '.'), "4.00");
  EXPECT_EQ(FormatFixed(4.0, 1, '.'), "4.0");
  EXPECT_EQ(FormatFixed(4.0, 1, ','), "4,0");
  EXPECT_EQ(FormatFixed(-4.0, 1, ','), "-4,0");
  EXPECT_EQ(FormatFixed(4.0, 1, ','), "4,0");
  EXPECT_EQ(FormatFixed(4.125, 2, '.'), "4.13");
  EXPECT_EQ(FormatFixed(4.0, 2, '.'), "4.00");
}

TEST(Numbers, ParsesOnlyWithTheSeparatorInForce) {
  double v = -7;
  EXPECT_TRUE(TryStrToFloat("39448.5", v, '.'));
  EXPECT_DOUBLE_EQ(v, 39448.5);
  EXPECT_TRUE(TryStrToFloat(" 3.47222222222222E-5 ", v, '.'));
  EXPECT_DOUBLE_EQ(v, 3.47222222222222E-5);
  EXPECT_TRUE(TryStrToFloat("39448,5", v, ','));
  EXPECT_DOUBLE_EQ(v, 39448.5);
  EXPECT_TRUE(TryStrToFloat("-0", v, '.'));
  v = -7;
  for (const char* bad : {"39448,5", "", "abc", "1.2.3", "1e", "--1", "1 2", "0x10", "."}) {
    EXPECT_FALSE(TryStrToFloat(bad, v, '.')) << bad;
  }
  EXPECT_FALSE(TryStrToFloat("39448.5", v, ','));
  EXPECT_DOUBLE_EQ(v, -7);
}

TEST(Ticks, Advances) {
  const uint32_t a = GetTickCount();
  const uint32_t b = GetTickCount();
  EXPECT_LE(b - a, 1000u);
}
