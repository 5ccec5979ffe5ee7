#include "server/state/log_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {

constexpr size_t kKeptBytes = 1 << 20;

struct TLog {
  std::mutex Lock;
  // Oldest first. TakeLog takes the lines one at a time from the front: the
  // entries before First, and the texts before FirstByte, are taken.
  TLogBatch Queued;
  size_t First = 0;
  size_t FirstByte = 0;

  bool Empty() const { return First == Queued.Entries.size(); }
  // Keeps the buffers for the next lines, unless a burst made them large.
  void Clear() {
    if (Queued.Texts.capacity() > kKeptBytes) Queued.Texts = std::string();
    if (Queued.Entries.capacity() * sizeof(TLogEntry) > kKeptBytes)
      Queued.Entries = std::vector<TLogEntry>();
    Queued.Texts.clear();
    Queued.Entries.clear();
    First = 0;
    FirstByte = 0;
  }
};

TLog LogQueue;
// Signalled when a line goes into an empty queue.
std::condition_variable gQueued;

// A reader that takes one line at a time usually takes them all; one that
// leaves some behind each time has the taken front cut off now and then,
// so the queue holds no more than twice what waits.
constexpr size_t kCutTakenFrom = 1024;

}  // namespace

void InitLogQueue() {
  ClearLogQueue();
}

void DoneLogQueue() {}

void ClearLogQueue() {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  LogQueue.Queued = TLogBatch{};
  LogQueue.First = 0;
  LogQueue.FirstByte = 0;
}

void AddLog(const std::string& text, TLogLevel level) {
  bool first;
  {
    std::lock_guard<std::mutex> hold(LogQueue.Lock);
    TLogBatch& q = LogQueue.Queued;
    first = LogQueue.Empty();
    // Stamped under the lock, so the stamps never decrease along the queue.
    q.Entries.push_back(TLogEntry{Now(), text.size(), level});
    try {
      q.Texts += text;
    } catch (...) {
      q.Entries.pop_back();  // every entry keeps its text
      throw;
    }
  }
  // A waiter only ever waits for an empty queue to fill, so one wake-up per
  // batch is enough; waking it for every line cost a system call each.
  if (first) gQueued.notify_all();
}

void AddLog(std::string&& text, TLogLevel level) {
  AddLog(static_cast<const std::string&>(text), level);
}

bool TakeLog(TDateTime& time, std::string& text) {
  TLogLevel level;
  return TakeLog(time, text, level);
}

bool TakeLog(TDateTime& time, std::string& text, TLogLevel& level) {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  TLog& q = LogQueue;
  if (q.Empty()) return false;
  const TLogEntry& e = q.Queued.Entries[q.First];
  time = e.Time;
  text.assign(q.Queued.Texts, q.FirstByte, e.Length);
  level = e.Level;
  ++q.First;
  q.FirstByte += e.Length;
  if (q.Empty()) {
    q.Clear();
  } else if (q.First >= kCutTakenFrom && q.First * 2 >= q.Queued.Entries.size()) {
    q.Queued.Entries.erase(q.Queued.Entries.begin(),
                           q.Queued.Entries.begin() + static_cast<std::ptrdiff_t>(q.First));
    q.Queued.Texts.erase(0, q.FirstByte);
    q.First = 0;
    q.FirstByte = 0;
  }
  return true;
}

bool TakeAllLog(std::deque<TLogItem>& items) {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  TLog& q = LogQueue;
  if (q.Empty()) return false;
  size_t at = q.FirstByte;
  for (size_t i = q.First; i < q.Queued.Entries.size(); ++i) {
    const TLogEntry& e = q.Queued.Entries[i];
    items.push_back(TLogItem{e.Time, q.Queued.Texts.substr(at, e.Length), e.Level});
    at += e.Length;
  }
  q.Clear();
  return true;
}

bool TakeAllLog(TLogBatch& batch) {
  batch.Texts.clear();
  batch.Entries.clear();
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  TLog& q = LogQueue;
  if (q.Empty()) return false;
  if (q.First == 0) {
    // The batch's emptied buffers take the next lines.
    batch.Texts.swap(q.Queued.Texts);
    batch.Entries.swap(q.Queued.Entries);
  } else {
    batch.Texts.assign(q.Queued.Texts, q.FirstByte);
    batch.Entries.assign(q.Queued.Entries.begin() + static_cast<std::ptrdiff_t>(q.First),
                         q.Queued.Entries.end());
  }
  q.Clear();
  return true;
}

int LogCount() {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  return static_cast<int>(LogQueue.Queued.Entries.size() - LogQueue.First);
}

bool WaitLog(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(LogQueue.Lock);
  return gQueued.wait_for(hold, timeout, [] { return !LogQueue.Empty(); });
}
