#include "server/state/transfer_table.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"
#include "platform/ticks.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

struct Tftptransferlist {
  std::mutex Lock;
  std::vector<Tftptransferdata> Items;  // in the order they were added
};

Tftptransferlist TransferList;

}  // namespace

void InitTransferList() {
  ClearTransferList();
}

void DoneTransferList() {}

void ClearTransferList() {
  Guard hold(TransferList.Lock);
  TransferList.Items.clear();
}

// Reports closer together than this keep no sample of their own; the last
// report is always at hand in the entry itself.
constexpr uint32_t kSampleSpacingMs = 250;

// Keeps the report that ends as a sample, and drops samples the window no
// longer reaches (one at or before its start stays, as its base).
void KeepSample(Tftptransferdata& t) {
  std::vector<TTransferSample>& r = t.Recent;
  if (!r.empty() && t.Elapsed < r.back().Elapsed) r.clear();  // a clock that went back
  if (r.empty() || t.Elapsed - r.back().Elapsed >= kSampleSpacingMs)
    r.push_back({t.Elapsed, t.Position});
  if (t.Elapsed <= kTransferSpeedWindowMs) return;
  const uint32_t start = t.Elapsed - kTransferSpeedWindowMs;
  size_t drop = 0;
  while (drop + 1 < r.size() && r[drop + 1].Elapsed <= start) ++drop;
  r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(drop));
}

void UpdateTransfer(const std::string& fileName, uint32_t elapsed, int32_t id, int64_t size,
                    int64_t position) {
  const uint32_t now = GetTickCount();
  Guard hold(TransferList.Lock);
  for (Tftptransferdata& t : TransferList.Items) {
    if (t.Id != id) continue;
    t.Size = size;
    t.Position = position;
    t.Elapsed = elapsed;
    t.Reported = now;
    KeepSample(t);
    return;
  }
  Tftptransferdata t{id, fileName, size, position, elapsed, now, {}};
  KeepSample(t);
  TransferList.Items.push_back(std::move(t));
}

void RemoveTransfer(const std::string&, uint32_t, int32_t id, int64_t, int64_t) {
  Guard hold(TransferList.Lock);
  auto& items = TransferList.Items;
  const auto it =
      std::find_if(items.begin(), items.end(), [id](const auto& t) { return t.Id == id; });
  if (it != items.end()) items.erase(it);
}

std::vector<Tftptransferdata> TransferSnapshot() {
  Guard hold(TransferList.Lock);
  return TransferList.Items;
}

size_t TransferCount() {
  Guard hold(TransferList.Lock);
  return TransferList.Items.size();
}

int64_t TransferSpeed(int64_t position, uint32_t elapsedMs) {
  if (elapsedMs == 0) return 0;
  const double speed = static_cast<double>(position) / (elapsedMs / 1000.0);
  // Truncated toward zero; kept inside the 64-bit range.
  if (!(speed > -9.2e18 && speed < 9.2e18)) return 0;
  return static_cast<int64_t>(speed);
}

std::string SecondsText(int64_t seconds) {
  if (seconds > 3600) return FormatFloat("0.0", static_cast<double>(seconds) / 3600.0) + " h";
  if (seconds > 120) return FormatFloat("0.0", static_cast<double>(seconds) / 60.0) + " min";
  return std::to_string(seconds) + " s";
}

std::string TimeLeftText(int64_t size, int64_t position, int64_t speed) {
  const int64_t remaining = size - position;
  if (remaining <= 0 || speed <= 0) return "-";
  return SecondsText(remaining / speed);
}

int64_t WindowSpeed(const Tftptransferdata& t, uint32_t now) {
  // Where the stream's clock stands now: the last report plus the time
  // since it came (ticks wrap; the difference does not care).
  const uint32_t sinceReport = now - t.Reported;
  const uint32_t end = sinceReport > UINT32_MAX - t.Elapsed ? UINT32_MAX : t.Elapsed + sinceReport;
  const uint32_t start = end > kTransferSpeedWindowMs ? end - kTransferSpeedWindowMs : 0;
  // The window's base: the last report at or before its start, else the
  // opening.
  TTransferSample base;
  for (const TTransferSample& s : t.Recent)
    if (s.Elapsed <= start) base = s;
  if (t.Elapsed <= start) base = {t.Elapsed, t.Position};
  if (end <= base.Elapsed || t.Position <= base.Position) return 0;
  return TransferSpeed(t.Position - base.Position, end - base.Elapsed);
}

std::vector<std::string> TransferLines(const std::vector<Tftptransferdata>& items, uint32_t now) {
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const Tftptransferdata& t : items) {
    const int64_t speed = WindowSpeed(t, now);
    std::string line = t.Filename + "||";
    line += SizeToText(t.Position) + "||";
    line += SizeToText(t.Size) + "||";
    line += SizeToText(speed) + "/s||";
    line += TimeLeftText(t.Size, t.Position, speed) + "||";
    lines.push_back(std::move(line));
  }
  return lines;
}

void GetTransferLines(std::vector<std::string>& lines) {
  // The texts are made from a copy, so a worker's report never waits for
  // the formatting, and the format settings' lock is never taken while the
  // table's lock is held.
  lines = TransferLines(TransferSnapshot(), GetTickCount());
}
