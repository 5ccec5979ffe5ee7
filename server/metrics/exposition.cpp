/*
 * Builds metrics text by appending to one string, FText: Family writes the HELP and TYPE lines,
 * and the sample methods add one line each of name, labels and value. Callers write a family
 * before its samples, as Single does for a family of one. Numbers go through std::to_chars, which
 * ignores the locale, so the decimal separator is always a point.
 */
#include "server/metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace metrics {

namespace {

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

// An empty list writes nothing, not "{}". Two labels a and b give {a="x",b="y"}; only the values
// are escaped, so label names must already be valid.
void AppendLabels(std::string& out, const TLabels& labels) {
  if (labels.size() == 0) return;
  out += '{';
  bool first = true;
  for (const auto& [label, value] : labels) {
    if (!first) out += ',';
    first = false;
    out += label;
    out += "=\"";
    AppendLabelValue(out, value);
    out += '"';
  }
  out += '}';
}

}  // namespace

std::string LabelsText(const TLabels& labels) {
  std::string out;
  AppendLabels(out, labels);
  return out;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendLabelValue(out, value);
  return out;
}

// Unlike in label values, a double quote stays as it is, because help text is not quoted.
std::string EscapeHelp(std::string_view help) {
  std::string out;
  out.reserve(help.size());
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void TExposition::Family(std::string_view name, TFamilyType type, std::string_view help) {
  FText += "# HELP ";
  FText += name;
  FText += ' ';
  FText += EscapeHelp(help);
  FText += "\n# TYPE ";
  FText += name;
  FText += type == TFamilyType::Counter ? " counter\n" : " gauge\n";
}

void TExposition::Sample(std::string_view name, const TLabels& labels, double value) {
  FText += name;
  AppendLabels(FText, labels);
  FText += ' ';
  // NaN and the infinities are taken out first, so the cast to int64_t below only sees finite
  // values. Then 3.0 prints as "3" and 0.5 as "0.5".
  if (std::isnan(value)) {
    FText += "NaN";
  } else if (std::isinf(value)) {
    FText += value > 0 ? "+Inf" : "-Inf";
  } else if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    // Whole numbers (counts, bytes) in plain digits.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value)).ptr;
    FText.append(buf, end);
  } else {
    // The shortest text that reads back as the same number.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    FText.append(buf, end);
  }
  FText += '\n';
}

template <class T>
void TExposition::Number(T value) {
  // 24 characters are enough for any 64-bit integer, which needs at most 20 with its sign.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  FText.append(buf, end);
  FText += '\n';
}

// Integers never pass through double here, so large counters keep every digit.
template <class T>
void TExposition::Whole(std::string_view name, const TLabels& labels, T value) {
  FText += name;
  AppendLabels(FText, labels);
  FText += ' ';
  Number(value);
}

// `labelsText` is appended unescaped, so it must be in the form LabelsText returns, braces
// included, or empty. A caller can build it once and reuse it.
void TExposition::SampleLabelled(std::string_view name, std::string_view labelsText,
                                 uint64_t value) {
  FText += name;
  FText += labelsText;
  FText += ' ';
  Number(value);
}

void TExposition::Sample(std::string_view name, const TLabels& labels, int64_t value) {
  Whole(name, labels, value);
}

void TExposition::Sample(std::string_view name, const TLabels& labels, uint64_t value) {
  Whole(name, labels, value);
}

void TExposition::Single(std::string_view name, TFamilyType type, std::string_view help,
                         double value) {
  Family(name, type, help);
  Sample(name, {}, value);
}

}  // namespace metrics
