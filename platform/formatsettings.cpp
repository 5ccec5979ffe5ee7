#include "platform/formatsettings.h"

#include <langinfo.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace {

std::mutex gLock;
std::optional<TFormatSettings> gSettings;
// Counts the settings put in force (0: none read yet), so what was made
// from them can be kept until they change. The separator is kept apart
// too: numbers are formatted far more often than the settings change.
std::atomic<uint64_t> gGeneration{0};
std::atomic<char> gSeparator{'.'};

// The last stamp a thread made, for the next lines of the same second (a
// busy server logs thousands): the text only changes with the settings, the
// day and the moment of the day it shows. The moment is the second when
// neither pattern shows milliseconds, else the millisecond; exact midnight
// is a moment of its own, as its stamp may leave the time out.
struct TStampCache {
  uint64_t Generation = 0;
  int64_t Day = 0;
  int64_t Moment = -2;  // none yet
  std::string Text;
};

uint64_t CurrentGeneration() {
  uint64_t g = gGeneration.load(std::memory_order_acquire);
  if (g == 0) {
    GetFormatSettings();  // reads the locale once
    g = gGeneration.load(std::memory_order_acquire);
  }
  return g;
}

// The value in decimal, padded with zeros to at least `digits` digits.
void AppendNumber(std::string& out, int value, int digits) {
  char buf[16];
  if (value < 0) {
    // Only years before year 0 come here.
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    out += buf;
    return;
  }
  char* end = buf + sizeof buf;
  char* p = end;
  auto v = static_cast<unsigned>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (end - p < digits && p > buf) *--p = '0';
  out.append(p, static_cast<size_t>(end - p));
}

bool StartsWithNoCase(const std::string& s, size_t pos, const char* word) {
  for (size_t k = 0; word[k] != 0; ++k) {
    if (pos + k >= s.size()) return false;
    char c = s[pos + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

size_t RunLength(const std::string& s, size_t pos) {
  size_t n = 1;
  const char c = static_cast<char>(s[pos] | 0x20);
  while (pos + n < s.size() && static_cast<char>(s[pos + n] | 0x20) == c) ++n;
  return n;
}

}  // namespace

std::string PatternFromStrftime(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) {
      const char c = f[i];
      // Letters would read as tokens; quote them.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        out += '"';
        out += c;
        out += '"';
      } else {
        out += c;
      }
      continue;
    }
    char c = f[++i];
    // Skip the glibc flag and width modifiers (%-d, %_H, %Ey, %Od ...).
    while ((c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O') &&
           i + 1 < f.size())
      c = f[++i];
    switch (c) {
      case 'd':
        out += "dd";
        break;
      case 'e':
        out += "d";
        break;
      case 'm':
        out += "mm";
        break;
      case 'y':
        out += "yy";
        break;
      case 'Y':
      case 'G':
        out += "yyyy";
        break;
      case 'H':
      case 'I':
        out += "hh";
        break;
      case 'k':
      case 'l':
        out += "h";
        break;
      case 'M':
        out += "nn";
        break;
      case 'S':
        out += "ss";
        break;
      case 'p':
      case 'P':
        out += "ampm";
        break;
      case 'D':
        out += "mm/dd/yy";
        break;
      case 'F':
        out += "yyyy-mm-dd";
        break;
      case 'T':
        out += "hh:nn:ss";
        break;
      case 'R':
        out += "hh:nn";
        break;
      case 'r':
        out += "hh:nn:ss ampm";
        break;
      case '%':
        out += '%';
        break;
      case 'n':
      case 't':
        out += ' ';
        break;
      default:
        break;  // weekday and month names and the like are not used
    }
  }
  return out;
}

TFormatSettings FormatSettingsFromLocale() {
  TFormatSettings fs;
  const char* d = nl_langinfo(D_FMT);
  const char* t = nl_langinfo(T_FMT);
  if (t != nullptr && *t == 0) t = nl_langinfo(T_FMT_AMPM);
  const char* r = nl_langinfo(RADIXCHAR);
  if (d != nullptr && *d != 0) fs.ShortDateFormat = PatternFromStrftime(d);
  if (t != nullptr && *t != 0) {
    std::string tf = t;
    if (tf == "%r") tf = nl_langinfo(T_FMT_AMPM);
    fs.LongTimeFormat = PatternFromStrftime(tf);
  }
  if (r != nullptr && (*r == '.' || *r == ',')) fs.DecimalSeparator = *r;
  return fs;
}

TFormatSettings GetFormatSettings() {
  std::lock_guard<std::mutex> hold(gLock);
  if (!gSettings) {
    gSettings = FormatSettingsFromLocale();
    gSeparator.store(gSettings->DecimalSeparator, std::memory_order_relaxed);
    gGeneration.fetch_add(1, std::memory_order_release);
  }
  return *gSettings;
}

void SetFormatSettings(const TFormatSettings& fs) {
  std::lock_guard<std::mutex> hold(gLock);
  gSettings = fs;
  gSeparator.store(fs.DecimalSeparator, std::memory_order_relaxed);
  gGeneration.fetch_add(1, std::memory_order_release);
}

namespace {

// Adds the pattern's text for the parts to the end of `out`.
void AppendFormatted(std::string& out, const std::string& f, const TDateParts& p) {
  const bool twelveHour =
      f.find("ampm") != std::string::npos || f.find("AMPM") != std::string::npos;
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      const size_t end = f.find(c, i + 1);
      const size_t stop = end == std::string::npos ? f.size() : end;
      out.append(f, i + 1, stop - i - 1);
      i = stop == f.size() ? stop : stop + 1;
      continue;
    }
    if (StartsWithNoCase(f, i, "ampm")) {
      out += p.Hour < 12 ? "AM" : "PM";
      i += 4;
      continue;
    }
    const char lc = static_cast<char>(c | 0x20);
    if (lc != 'd' && lc != 'm' && lc != 'y' && lc != 'h' && lc != 'n' && lc != 's' && lc != 'z') {
      out += c;
      ++i;
      continue;
    }
    const size_t n = RunLength(f, i);
    switch (lc) {
      case 'd':
        AppendNumber(out, p.Day, n >= 2 ? 2 : 1);
        break;
      case 'm':
        AppendNumber(out, p.Month, n >= 2 ? 2 : 1);
        break;
      case 'y':
        if (n <= 2)
          AppendNumber(out, p.Year % 100, 2);
        else
          AppendNumber(out, p.Year, 4);
        break;
      case 'h': {
        int h = p.Hour;
        if (twelveHour) h = h % 12 == 0 ? 12 : h % 12;
        AppendNumber(out, h, n >= 2 ? 2 : 1);
        break;
      }
      case 'n':
        AppendNumber(out, p.Minute, n >= 2 ? 2 : 1);
        break;
      case 's':
        AppendNumber(out, p.Second, n >= 2 ? 2 : 1);
        break;
      case 'z':
        AppendNumber(out, p.MSec, n >= 3 ? 3 : 1);
        break;
    }
    i += n;
  }
}

// Whether the pattern shows milliseconds (read as AppendFormatted reads it).
bool ShowsMilliseconds(const std::string& f) {
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      const size_t end = f.find(c, i + 1);
      i = end == std::string::npos ? f.size() : end + 1;
    } else if (StartsWithNoCase(f, i, "ampm")) {
      i += 4;
    } else if ((c | 0x20) == 'z') {
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

std::string FormatDateTime(const std::string& f, TDateTime dt) {
  std::string out;
  AppendFormatted(out, f, DecodeDateTime(dt));
  return out;
}

namespace {

// The settings in force as a thread last read them, kept until they change:
// a stamp made again needs them without the lock and without copying them.
struct TThreadSettings {
  uint64_t Generation = 0;
  TFormatSettings Settings;
  bool WholeSeconds = true;  // neither the date nor the time shows milliseconds
};

const TThreadSettings& SettingsOfThread() {
  thread_local TThreadSettings kept;
  // Read before the settings: a change in between only makes them be read
  // again next time.
  const uint64_t generation = CurrentGeneration();
  if (kept.Generation != generation) {
    kept.Settings = GetFormatSettings();
    kept.WholeSeconds = !ShowsMilliseconds(kept.Settings.ShortDateFormat) &&
                        !ShowsMilliseconds(kept.Settings.LongTimeFormat);
    kept.Generation = generation;
  }
  return kept;
}

// The short date and, unless `midnightDateOnly` and the time is exactly
// midnight, a blank and the long time, made again only when the text can
// differ from the last one of this cache.
const std::string& MakeStamp(TStampCache& kept, TDateTime dt, bool midnightDateOnly) {
  const TThreadSettings& settings = SettingsOfThread();
  int64_t day = 0, ms = 0;
  SplitDateTime(dt, day, ms);
  const int64_t moment = ms == 0 ? -1 : settings.WholeSeconds ? ms / 1000 : ms;
  if (kept.Generation == settings.Generation && kept.Day == day && kept.Moment == moment)
    return kept.Text;
  const TDateParts p = DecodeDateTime(dt);
  kept.Text.clear();
  AppendFormatted(kept.Text, settings.Settings.ShortDateFormat, p);
  if (!midnightDateOnly || moment != -1) {
    kept.Text += ' ';
    AppendFormatted(kept.Text, settings.Settings.LongTimeFormat, p);
  }
  kept.Generation = settings.Generation;
  kept.Day = day;
  kept.Moment = moment;
  return kept.Text;
}

const std::string& StampFull(TDateTime dt) {
  thread_local TStampCache kept;
  return MakeStamp(kept, dt, false);
}

const std::string& Stamp(TDateTime dt) {
  thread_local TStampCache kept;
  return MakeStamp(kept, dt, true);
}

}  // namespace

std::string DateToStr(TDateTime dt) {
  std::string out;
  AppendFormatted(out, SettingsOfThread().Settings.ShortDateFormat, DecodeDateTime(dt));
  return out;
}

std::string TimeToStr(TDateTime dt) {
  std::string out;
  AppendFormatted(out, SettingsOfThread().Settings.LongTimeFormat, DecodeDateTime(dt));
  return out;
}

std::string DateTimeToStrFull(TDateTime dt) {
  return StampFull(dt);
}

std::string DateTimeToStr(TDateTime dt) {
  return Stamp(dt);
}

void AppendDateTimeToStr(std::string& out, TDateTime dt) {
  out += Stamp(dt);
}

void AppendDateTimeToStrFull(std::string& out, TDateTime dt) {
  out += StampFull(dt);
}

namespace {

char DecimalSeparatorInForce() {
  CurrentGeneration();  // the locale's, until settings are set
  return gSeparator.load(std::memory_order_relaxed);
}

}  // namespace

std::string FloatToStr(double v) {
  return FloatToStr(v, DecimalSeparatorInForce());
}

std::string FloatToStr(double v, char sep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  std::string s(buf, res.ptr);
  std::string out;
  const size_t e = s.find('e');
  std::string mantissa = e == std::string::npos ? s : s.substr(0, e);
  for (char& c : mantissa)
    if (c == '.') c = sep;
  out = mantissa;
  if (e != std::string::npos) {
    // "e-05" becomes "E-5", "e+15" becomes "E15".
    out += 'E';
    size_t k = e + 1;
    if (s[k] == '-') out += '-';
    if (s[k] == '-' || s[k] == '+') ++k;
    while (k + 1 < s.size() && s[k] == '0') ++k;
    out.append(s, k, std::string::npos);
  }
  return out;
}

std::string FormatFixed(double v, int decimals) {
  return FormatFixed(v, decimals, DecimalSeparatorInForce());
}

std::string FormatFixed(double v, int decimals, char sep) {
  if (!std::isfinite(v)) return FloatToStr(v, sep);
  if (decimals < 0) decimals = 0;
  // The last figure a thread made: a server logs the same few sizes over
  // and over ("4.00 KB" for every download of one file), and the digits
  // below cost a dozen small strings each time.
  struct TKept {
    double Value = 0;
    int Decimals = -1;
    char Separator = 0;
    std::string Text;
  };
  thread_local TKept kept;
  if (kept.Decimals == decimals && kept.Separator == sep &&
      std::memcmp(&kept.Value, &v, sizeof v) == 0)
    return kept.Text;
  // 18 significant decimal digits first, then rounding half away from zero
  // on those digits, so 1.125 becomes 1.13 and not the binary neighbour.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 17);
  const std::string s(buf, res.ptr);
  const size_t e = s.find('e');
  std::string digits;
  for (size_t k = 0; k < e; ++k)
    if (s[k] != '.') digits += s[k];
  const int exponent = std::atoi(s.c_str() + e + 1);
  const long keep = static_cast<long>(exponent) + 1 + decimals;
  std::string n;  // |v| * 10^decimals, rounded, as digits
  if (keep < 0) {
    n = "0";
  } else if (keep == 0) {
    n = digits[0] >= '5' ? "1" : "0";
  } else if (keep >= static_cast<long>(digits.size())) {
    n = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
  } else {
    n = digits.substr(0, static_cast<size_t>(keep));
    if (digits[static_cast<size_t>(keep)] >= '5') {
      int k = static_cast<int>(n.size()) - 1;
      while (k >= 0 && n[static_cast<size_t>(k)] == '9') n[static_cast<size_t>(k--)] = '0';
      if (k < 0)
        n.insert(n.begin(), '1');
      else
        ++n[static_cast<size_t>(k)];
    }
  }
  if (n.size() < static_cast<size_t>(decimals) + 1)
    n.insert(0, static_cast<size_t>(decimals) + 1 - n.size(), '0');
  const bool zero = n.find_first_not_of('0') == std::string::npos;
  std::string out = (v < 0 && !zero) ? "-" : "";
  out += n.substr(0, n.size() - static_cast<size_t>(decimals));
  if (decimals > 0) {
    out += sep;
    out += n.substr(n.size() - static_cast<size_t>(decimals));
  }
  kept.Value = v;
  kept.Decimals = decimals;
  kept.Separator = sep;
  kept.Text = out;
  return out;
}

std::string FormatFloat(const std::string& pattern, double v) {
  const size_t dot = pattern.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(pattern.size() - dot - 1);
  return FormatFixed(v, decimals);
}

bool TryStrToFloat(const std::string& text, double& value) {
  return TryStrToFloat(text, value, DecimalSeparatorInForce());
}

bool TryStrToFloat(const std::string& text, double& value, char sep) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  std::string s;
  size_t i = b;
  if (i < e && (text[i] == '+' || text[i] == '-')) s += text[i++];
  bool digits = false, point = false;
  for (; i < e; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      s += c;
      digits = true;
    } else if (c == sep && !point) {
      s += '.';
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < e && (text[i] == 'e' || text[i] == 'E')) {
    s += 'e';
    ++i;
    if (i < e && (text[i] == '+' || text[i] == '-')) s += text[i++];
    bool expDigits = false;
    for (; i < e && text[i] >= '0' && text[i] <= '9'; ++i) {
      s += text[i];
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  if (i != e) return false;
  double v = 0;
  const char* first = s.c_str();
  if (*first == '+') ++first;
  const auto res = std::from_chars(first, s.c_str() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.c_str() + s.size()) return false;
  value = v;
  return true;
}
