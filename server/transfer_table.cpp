/*
 * Keeps the progress of transfers in one mutex-guarded list and turns it into lines of text.
 * UpdateTransfer and RemoveTransfer find an entry by its id with a linear search, each under the
 * lock for the whole call. GetTransferLines works on a snapshot and derives speed from position
 * and elapsed time, then time left from that speed.
 */
#include "server/transfer_table.h"

#include <algorithm>
#include <mutex>

#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"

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

void UpdateTransfer(const std::string& fileName, uint32_t elapsed, int32_t id, int64_t size,
                    int64_t position) {
  Guard hold(TransferList.Lock);
  for (Tftptransferdata& t : TransferList.Items) {
    if (t.Id != id) continue;
    t.Size = size;
    t.Position = position;
    t.Elapsed = elapsed;
    return;
  }
  TransferList.Items.push_back(Tftptransferdata{id, fileName, size, position, elapsed});
}

void RemoveTransfer(const std::string&, uint32_t, int32_t id, int64_t, int64_t) {
  Guard hold(TransferList.Lock);
  auto& items = TransferList.Items;
  const auto it =
      std::find_if(items.begin(), items.end(), [id](const auto& t) { return t.Id == id; });
  // An id without an entry is no error, so a transfer that never reported can be removed too.
  if (it != items.end()) items.erase(it);
}

std::vector<Tftptransferdata> TransferSnapshot() {
  Guard hold(TransferList.Lock);
  return TransferList.Items;
}

int64_t TransferSpeed(int64_t position, uint32_t elapsedMs) {
  if (elapsedMs == 0) return 0;
  // Dividing by 1000.0 keeps fractions of a second: 1000 bytes in 500 ms give 1000 / 0.5 = 2000
  // bytes per second.
  const double speed = static_cast<double>(position) / (elapsedMs / 1000.0);
  // Truncated toward zero; kept inside the 64-bit range.
  if (!(speed > -9.2e18 && speed < 9.2e18)) return 0;
  return static_cast<int64_t>(speed);
}

std::string SecondsText(int64_t seconds) {
  // Both limits are exclusive: 120 stays "120 s", 121 becomes minutes, 3600 is still 60.0 minutes
  // and 3601 becomes hours.
  if (seconds > 3600) return FormatFloat("0.0", static_cast<double>(seconds) / 3600.0) + " h";
  if (seconds > 120) return FormatFloat("0.0", static_cast<double>(seconds) / 60.0) + " min";
  return std::to_string(seconds) + " s";
}

std::string TimeLeftText(int64_t size, int64_t position, int64_t speed) {
  const int64_t remaining = size - position;
  if (remaining <= 0 || speed <= 0) return "-";
  // Whole seconds, rounded down: 500 bytes left at 1000 per second show as "0 s", not "-".
  return SecondsText(remaining / speed);
}

void GetTransferLines(std::vector<std::string>& lines) {
  // The texts are made from a copy, so a worker's report never waits for
  // the formatting, and the format settings' lock is never taken while the
  // table's lock is held.
  const std::vector<Tftptransferdata> items = TransferSnapshot();
  lines.clear();
  lines.reserve(items.size());
  for (const Tftptransferdata& t : items) {
    const int64_t speed = TransferSpeed(t.Position, t.Elapsed);
    std::string line = t.Filename + "||";
    line += SizeToText(t.Position) + "||";
    line += SizeToText(t.Size) + "||";
    line += SizeToText(speed) + "/s||";
    line += TimeLeftText(t.Size, t.Position, speed) + "||";
    lines.push_back(std::move(line));
  }
}
