// Regional formats: short date, long time and decimal separator, read once
// from the process locale and replaceable as a whole (tests set a decimal
// comma or a yyyy-mm-dd date this way).
//
// Date and time patterns use these tokens: d dd (day), m mm (month), yy yyyy
// (year), h hh (hour), n nn (minute), s ss (second), z zzz (millisecond),
// ampm (AM/PM, and makes the hour 12-hour); text in double or single quotes
// is copied; every other character is copied as it stands.
//
// Any thread may call everything here: the settings in force are read and
// replaced as a whole under a lock.
#pragma once

#include <string>

#include "platform/datetime.h"

struct TFormatSettings {
  std::string ShortDateFormat = "mm/dd/yy";
  std::string LongTimeFormat = "hh:nn:ss";
  char DecimalSeparator = '.';
};

// The settings in force. The first call reads the process locale
// (LC_TIME and LC_NUMERIC), so call setlocale(LC_ALL, "") before it.
TFormatSettings GetFormatSettings();
void SetFormatSettings(const TFormatSettings& fs);
// Reads the formats of the process locale as it is set now.
TFormatSettings FormatSettingsFromLocale();
// Turns a strftime pattern (such as nl_langinfo(D_FMT)) into our pattern.
std::string PatternFromStrftime(const std::string& strftimePattern);

std::string FormatDateTime(const std::string& pattern, TDateTime dt);
// Short date of the settings in force.
std::string DateToStr(TDateTime dt);
// Long time of the settings in force.
std::string TimeToStr(TDateTime dt);
// Short date, a blank and the long time; the time is left out when it is
// exactly midnight.
std::string DateTimeToStr(TDateTime dt);
// Short date, a blank and the long time, always both.
std::string DateTimeToStrFull(TDateTime dt);
// The same two texts added to the end of `out`, for a line being put together.
void AppendDateTimeToStr(std::string& out, TDateTime dt);
void AppendDateTimeToStrFull(std::string& out, TDateTime dt);

// Shortest text of at most 15 significant digits: plain decimal for
// 0.0001 <= |v| < 1e15, otherwise a mantissa, "E" and the exponent
// (3.47222222222222E-5), with the decimal separator in force.
std::string FloatToStr(double v);
std::string FloatToStr(double v, char decimalSeparator);
// v with exactly `decimals` decimals, halves rounded away from zero on the
// decimal digits (1.125 gives 1.13), with the separator in force.
std::string FormatFixed(double v, int decimals);
std::string FormatFixed(double v, int decimals, char decimalSeparator);
// Patterns of the form "0", "0.0", "0.00", ...
std::string FormatFloat(const std::string& pattern, double v);
// Parses an optional sign, digits with one optional decimal separator and an
// optional exponent; blanks around the number are allowed. Any other
// character, the other separator included, fails.
bool TryStrToFloat(const std::string& text, double& value);
bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator);
