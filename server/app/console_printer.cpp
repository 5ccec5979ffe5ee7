#include "server/app/console_printer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "server/state/log_queue.h"

struct TConsolePrinter::TShared {
  int Fd = 1;
  bool Journal = false;
  size_t MaxLines = 1;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::string> Pending;  // whole lines with their line breaks
  size_t Dropped = 0;               // since the writer last took lines
  bool Stopping = false;
  bool Finished = false;
  std::atomic<bool> StopCollecting{false};
};

namespace {

// Writes everything, or gives up on an output that is gone (a closed pipe,
// a full disk): the lines then go nowhere, as printf's would.
void WriteText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool IsJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

std::string ConsoleLine(TDateTime time, const std::string& text, TLogLevel level, bool journal) {
  // Put together in one string: a busy server prints tens of thousands of
  // lines a second, on the cores that answer its clients.
  std::string line;
  line.reserve(text.size() + 32);
  if (!journal) {
    AppendDateTimeToStrFull(line, time);
    line += "> ";
  } else {
    line += level == TLogLevel::Error ? "<3>" : level == TLogLevel::Warning ? "<4>" : "<6>";
  }
  AppendPrintableText(line, text);
  line += '\n';
  return line;
}

TConsolePrinter::TConsolePrinter(int fd, size_t maxLines) : FShared(std::make_shared<TShared>()) {
  FShared->Fd = fd;
  FShared->Journal = IsJournalStream(fd);
  FShared->MaxLines = maxLines == 0 ? 1 : maxLines;
  FCollector = std::thread([this] { Collect(); });
  // The writer holds the shared state itself: it may outlive this object
  // when the output never takes its last lines.
  FWriter = std::thread([shared = FShared] {
    std::unique_lock<std::mutex> hold(shared->Lock);
    for (;;) {
      shared->Changed.wait(hold, [&] { return !shared->Pending.empty() || shared->Stopping; });
      if (shared->Pending.empty()) break;
      std::string text;
      if (shared->Dropped > 0) {
        text = ConsoleLine(Now(), std::to_string(shared->Dropped) + " log lines dropped",
                           TLogLevel::Warning, shared->Journal);
        shared->Dropped = 0;
      }
      for (const std::string& line : shared->Pending) text += line;
      shared->Pending.clear();
      hold.unlock();
      WriteText(shared->Fd, text);
      hold.lock();
    }
    shared->Finished = true;
    shared->Changed.notify_all();
  });
}

TConsolePrinter::~TConsolePrinter() {
  Stop();
}

void TConsolePrinter::Collect() {
  TShared& shared = *FShared;
  for (;;) {
    const bool stopping = shared.StopCollecting;
    // After a wake-up, a short pause lets a busy server's lines gather, so
    // they are handed over in batches and not one wake-up per request.
    if (WaitLog(std::chrono::milliseconds(100)) && !stopping)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The whole queue in one take: the sessions queue lines meanwhile, and
    // taking them one by one would take the queue's lock as often.
    std::deque<TLogItem> items;
    TakeAllLog(items);
    std::deque<std::string> lines;
    for (const TLogItem& item : items)
      lines.push_back(ConsoleLine(item.Time, item.Text, item.Level, shared.Journal));
    if (!lines.empty()) {
      std::lock_guard<std::mutex> hold(shared.Lock);
      for (std::string& line : lines) {
        // The oldest lines make way: what happens now matters more.
        if (shared.Pending.size() >= shared.MaxLines) {
          shared.Pending.pop_front();
          ++shared.Dropped;
        }
        shared.Pending.push_back(std::move(line));
      }
      shared.Changed.notify_all();
    }
    if (stopping) return;
  }
}

void TConsolePrinter::Stop(std::chrono::milliseconds grace) {
  if (FCollector.joinable()) {
    FShared->StopCollecting = true;
    FCollector.join();
  }
  if (!FWriter.joinable()) return;
  bool finished;
  {
    std::unique_lock<std::mutex> hold(FShared->Lock);
    FShared->Stopping = true;
    FShared->Changed.notify_all();
    finished = FShared->Changed.wait_for(hold, grace, [this] { return FShared->Finished; });
  }
  if (finished)
    FWriter.join();
  else
    FWriter.detach();
}
