#include "server/state/statistics.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "platform/formatsettings.h"
#include "platform/text.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

std::mutex StatLock;

constexpr int64_t kCounterLimit = std::numeric_limits<int64_t>::max();
const char* const kStatFileName = "Tarnhold.Stat";

TStatCounters gRun;
TStatCounters gTotal;
TStatTimes gTimes;
// True while the online period in gTimes.started was opened by this process
// and not closed since; a period loaded from the file is not ours.
bool gPeriodOpen = false;
std::function<TDateTime()> gClock;
// Grows with every change of what the file holds; read without the lock.
std::atomic<uint64_t> gChanges{0};

void Changed() {
  gChanges.fetch_add(1, std::memory_order_relaxed);
}

TDateTime NowLocked() {
  return gClock ? gClock() : Now();
}

// Adds only while the result stays below 2^63 - 1.
void AddCapped(int64_t& counter, int64_t count) {
  int64_t sum;
  if (__builtin_add_overflow(counter, count, &sum) || sum >= kCounterLimit) return;
  counter = sum;
}

bool ParseInt64(const std::string& text, int64_t& value) {
  std::string t(TrimBlanks(text));
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  const char* end = t.data() + t.size();
  const auto res = std::from_chars(t.data(), end, value);
  return res.ec == std::errc() && res.ptr == end;
}

std::string StatPath(const std::string& folder) {
  return WithTrailingSlash(folder) + kStatFileName;
}

}  // namespace

void InitStatistics() {
  ClearRunCounters();
}

void DoneStatistics() {}

void ClearRunCounters() {
  Guard hold(StatLock);
  gRun = TStatCounters{};
}

void ResetStatistics(bool clearOnline) {
  Guard hold(StatLock);
  const TDateTime now = NowLocked();
  gTotal = TStatCounters{};
  gTimes.reset = now;
  if (clearOnline) {
    gTimes.totalonline = 0;
    gTimes.onlinestarted = now;
  }
  gTimes.started = 0;
  gPeriodOpen = false;
  Changed();
}

void AddConnection() {
  Guard hold(StatLock);
  AddCapped(gRun.connections, 1);
  AddCapped(gTotal.connections, 1);
  Changed();
}

void AddBytesWritten(int64_t count) {
  Guard hold(StatLock);
  AddCapped(gRun.byteswritten, count);
  AddCapped(gTotal.byteswritten, count);
  Changed();
}

void SetOnline(bool active) {
  Guard hold(StatLock);
  const TDateTime now = NowLocked();
  if (active) {
    // A start command that reaches a running listener must not cut the
    // running period short or count it twice: it is left as it is.
    if (gPeriodOpen && gTimes.started != 0) return;
    if (gTimes.onlinestarted == 0) {
      gTimes.onlinestarted = now;
      gTimes.totalonline = 0;
    }
    if (gTimes.started != 0) {
      // A period a previous run never closed counts up to its last save.
      // Without a save time after it (a file that lacked one, or one already
      // used) there is nothing to count: adding 0 - started would make the
      // total negative for good.
      if (gTimes.lastsaved > gTimes.started)
        gTimes.totalonline = gTimes.totalonline + gTimes.lastsaved - gTimes.started;
      gTimes.lastsaved = 0;
    }
    gTimes.started = now;
    gPeriodOpen = true;
    Changed();
  } else {
    if (gTimes.started > 0) {
      gTimes.totalonline = now + gTimes.totalonline - gTimes.started;
      gTimes.lastsaved = 0;
    }
    if (gTimes.started != 0) Changed();
    gTimes.started = 0;
    gPeriodOpen = false;
  }
}

int64_t GetRunConnections() {
  Guard hold(StatLock);
  return gRun.connections;
}

int64_t GetTotalConnections() {
  Guard hold(StatLock);
  return gTotal.connections;
}

int64_t GetRunBytesWritten() {
  Guard hold(StatLock);
  return gRun.byteswritten;
}

int64_t GetTotalBytesWritten() {
  Guard hold(StatLock);
  return gTotal.byteswritten;
}

TDateTime GetResetTime() {
  Guard hold(StatLock);
  return gTimes.reset;
}

double GetOnlinePercent() {
  Guard hold(StatLock);
  if (gTimes.started == 0 || gTimes.onlinestarted == 0) return 0;
  const TDateTime now = NowLocked();
  const double span = now - gTimes.onlinestarted;
  // Right after a reset no time has passed yet; there is no share to show.
  if (!(span > 0)) return 0;
  return (gTimes.totalonline + (now - gTimes.started)) / span * 100;
}

bool SaveStatistics(const std::string& folder, std::string* error) {
  const char sep = GetFormatSettings().DecimalSeparator;
  auto number = [sep](double v) { return FloatToStr(v, sep); };
  std::string text;
  TDateTime savedAt;
  {
    // The figures are copied under the lock; the disk is written without
    // it, so no session waits for a save.
    Guard hold(StatLock);
    savedAt = NowLocked();
    text += "connections=" + std::to_string(gTotal.connections) + "\r\n";
    text += "sessions=" + std::to_string(gTotal.sessions) + "\r\n";
    text += "bytesread=" + std::to_string(gTotal.bytesread) + "\r\n";
    text += "byteswritten=" + std::to_string(gTotal.byteswritten) + "\r\n";
    text += "reset=" + number(gTimes.reset) + "\r\n";
    text += "started=" + number(gTimes.started) + "\r\n";
    text += "totalonline=" + number(gTimes.totalonline) + "\r\n";
    text += "onlinestarted=" + number(gTimes.onlinestarted) + "\r\n";
    text += "lastsaved=" + number(savedAt) + "\r\n";
  }
  if (!ReplaceFileContents(StatPath(folder), text)) {
    if (error != nullptr) *error = "Unable to write to " + StatPath(folder);
    return false;
  }
  Guard hold(StatLock);
  gTimes.lastsaved = savedAt;
  return true;
}

uint64_t StatisticsChanges() {
  return gChanges.load(std::memory_order_relaxed);
}

bool LoadStatistics(const std::string& folder) {
  const char sep = GetFormatSettings().DecimalSeparator;
  Guard hold(StatLock);
  std::vector<std::string> lines;
  if (!LoadTextLines(StatPath(folder), lines)) return false;

  // The value of the first line whose text before the first "=" is the key.
  auto valueOf = [&lines](const char* key, std::string& value) {
    for (const std::string& line : lines) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (AsciiLower(line.substr(0, eq)) != key) continue;
      value = line.substr(eq + 1);
      return true;
    }
    return false;
  };
  auto readInt = [&](const char* key, int64_t& into) {
    std::string text;
    int64_t v;
    if (!valueOf(key, text) || !ParseInt64(text, v)) return false;
    into = v;
    return true;
  };
  auto readTime = [&](const char* key, TDateTime& into) {
    std::string text;
    double v;
    if (!valueOf(key, text) || !TryStrToFloat(text, v, sep)) return false;
    into = v;
    return true;
  };

  int64_t sessions = 0;
  if (!readInt("connections", gTotal.connections)) return false;
  if (!readInt("sessions", sessions)) return false;
  gTotal.sessions = static_cast<int32_t>(static_cast<uint32_t>(sessions));
  if (!readInt("bytesread", gTotal.bytesread)) return false;
  if (!readInt("byteswritten", gTotal.byteswritten)) return false;
  if (!readTime("reset", gTimes.reset)) return false;
  if (!readTime("started", gTimes.started)) return false;
  // An online period from the file belongs to the run that wrote it.
  gPeriodOpen = false;
  if (!readTime("totalonline", gTimes.totalonline)) return false;
  if (!readTime("onlinestarted", gTimes.onlinestarted)) return false;
  // Files written before the save time was kept lack it; 0 tells the next
  // start that there is no online time to carry over.
  std::string saved;
  if (!valueOf("lastsaved", saved)) {
    gTimes.lastsaved = 0;
    Changed();
    return true;
  }
  if (!readTime("lastsaved", gTimes.lastsaved)) return false;
  Changed();
  return true;
}

std::string StatisticsFileName(const std::string& folder) {
  return StatPath(folder);
}

TStatCounters GetRunCounters() {
  Guard hold(StatLock);
  return gRun;
}

TStatCounters GetTotalCounters() {
  Guard hold(StatLock);
  return gTotal;
}

TStatTimes GetStatTimes() {
  Guard hold(StatLock);
  return gTimes;
}

void SetStatisticsClock(std::function<TDateTime()> clock) {
  Guard hold(StatLock);
  gClock = std::move(clock);
}
