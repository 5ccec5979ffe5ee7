#include "server/metrics/exposition.h"

#include <cmath>
#include <cstdio>

namespace metrics {

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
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
  return out;
}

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

void TExposition::Labels(const TLabels& labels) {
  if (labels.empty()) return;
  FText += '{';
  bool first = true;
  for (const auto& [label, value] : labels) {
    if (!first) FText += ',';
    first = false;
    FText += label;
    FText += "=\"";
    FText += EscapeLabelValue(value);
    FText += '"';
  }
  FText += '}';
}

void TExposition::Sample(std::string_view name, const TLabels& labels, double value) {
  FText += name;
  Labels(labels);
  FText += ' ';
  if (std::isnan(value)) {
    FText += "NaN";
  } else if (std::isinf(value)) {
    FText += value > 0 ? "+Inf" : "-Inf";
  } else if (value == std::floor(value) && std::fabs(value) < 1e15) {
    FText += std::to_string(static_cast<int64_t>(value));
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    FText += buf;
  }
  FText += '\n';
}

void TExposition::Sample(std::string_view name, const TLabels& labels, int64_t value) {
  FText += name;
  Labels(labels);
  FText += ' ';
  FText += std::to_string(value);
  FText += '\n';
}

void TExposition::Sample(std::string_view name, const TLabels& labels, uint64_t value) {
  FText += name;
  Labels(labels);
  FText += ' ';
  FText += std::to_string(value);
  FText += '\n';
}

void TExposition::Single(std::string_view name, TFamilyType type, std::string_view help,
                         double value) {
  Family(name, type, help);
  Sample(name, {}, value);
}

}  // namespace metrics
