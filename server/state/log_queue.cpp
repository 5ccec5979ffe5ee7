#include "server/state/log_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {

struct TLog {
  std::mutex Lock;
  std::deque<TLogItem> Items;  // oldest first
};

TLog LogQueue;
// Signalled when a line goes into an empty queue.
std::condition_variable gQueued;

}  // namespace

void InitLogQueue() {
  ClearLogQueue();
}

void DoneLogQueue() {}

void ClearLogQueue() {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  LogQueue.Items.clear();
}

void AddLog(const std::string& text, TLogLevel level) {
  AddLog(std::string(text), level);
}

void AddLog(std::string&& text, TLogLevel level) {
  bool first;
  {
    std::lock_guard<std::mutex> hold(LogQueue.Lock);
    first = LogQueue.Items.empty();
    // Stamped under the lock, so the stamps never decrease along the queue.
    LogQueue.Items.push_back(TLogItem{Now(), std::move(text), level});
  }
  // A waiter only ever waits for an empty queue to fill, so one wake-up per
  // batch is enough; waking it for every line cost a system call each.
  if (first) gQueued.notify_all();
}

bool TakeLog(TDateTime& time, std::string& text) {
  TLogLevel level;
  return TakeLog(time, text, level);
}

bool TakeLog(TDateTime& time, std::string& text, TLogLevel& level) {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  if (LogQueue.Items.empty()) return false;
  time = LogQueue.Items.front().Time;
  text = std::move(LogQueue.Items.front().Text);
  level = LogQueue.Items.front().Level;
  LogQueue.Items.pop_front();
  return true;
}

bool TakeAllLog(std::deque<TLogItem>& items) {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  if (LogQueue.Items.empty()) return false;
  if (items.empty()) {
    items.swap(LogQueue.Items);
  } else {
    for (TLogItem& item : LogQueue.Items) items.push_back(std::move(item));
    LogQueue.Items.clear();
  }
  return true;
}

int LogCount() {
  std::lock_guard<std::mutex> hold(LogQueue.Lock);
  return static_cast<int>(LogQueue.Items.size());
}

bool WaitLog(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(LogQueue.Lock);
  return gQueued.wait_for(hold, timeout, [] { return !LogQueue.Items.empty(); });
}

