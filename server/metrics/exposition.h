// Metrics: the Prometheus text exposition format (version 0.0.4) written
// family by family. Each family gets its HELP and TYPE lines once, then its
// samples; label values and help texts are escaped as the format asks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace metrics {

// The content type a scrape is answered with.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class TFamilyType { Counter, Gauge };

// Label names and values, written in this order; a list of braces, so a
// sample costs no allocation of its own.
using TLabels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view help);
// Labels as a sample writes them ("{a=\"x\",b=\"y\"}", nothing for none),
// for series written scrape after scrape: escaped once, kept, and given to
// SampleLabelled.
std::string LabelsText(const TLabels& labels);

class TExposition {
 public:
  TExposition() = default;
  // Writes into `buffer`: its text is dropped and its room kept, so one
  // buffer given back through Take serves scrape after scrape.
  explicit TExposition(std::string buffer) : FText(std::move(buffer)) { FText.clear(); }

  // Starts a family: its HELP and TYPE lines.
  void Family(std::string_view name, TFamilyType type, std::string_view help);
  // One sample of the family last started; `name` is the family's name
  // (the format lets no other suffix through for counters and gauges).
  void Sample(std::string_view name, const TLabels& labels, double value);
  void Sample(std::string_view name, const TLabels& labels, int64_t value);
  void Sample(std::string_view name, const TLabels& labels, uint64_t value);
  // A sample whose labels LabelsText wrote; the same bytes as Sample.
  void SampleLabelled(std::string_view name, std::string_view labelsText, uint64_t value);
  // A family with a single sample without labels.
  void Single(std::string_view name, TFamilyType type, std::string_view help, double value);

  // Room for `bytes` more, for a large exposition written in one go.
  void Reserve(size_t bytes) { FText.reserve(FText.size() + bytes); }
  const std::string& Text() const { return FText; }
  std::string Take() { return std::move(FText); }

 private:
  template <class T>
  void Whole(std::string_view name, const TLabels& labels, T value);
  template <class T>
  void Number(T value);

  std::string FText;
};

}  // namespace metrics
