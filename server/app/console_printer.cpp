#include "server/app/console_printer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "server/state/log_queue.h"

struct TConsolePrinter::TShared {
  int Fd = 1;
  bool Journal = false;
  size_t MaxLines = 1;
  std::mutex Lock;
  std::condition_variable Changed;
  // Whole lines with their line breaks, oldest first: the bytes of Pending
  // from PendingHead on, each line as long as its entry in PendingLengths
  // from PendingFirst on. The oldest lines make way by moving both marks.
  std::string Pending;
  size_t PendingHead = 0;
  std::vector<size_t> PendingLengths;
  size_t PendingFirst = 0;
  size_t Dropped = 0;  // since the writer last took lines

  size_t PendingLines() const { return PendingLengths.size() - PendingFirst; }
  bool Stopping = false;
  bool Finished = false;
  std::atomic<bool> StopCollecting{false};
};

namespace {

// A buffer that grew larger than this in a burst is let go afterwards.
constexpr size_t kKeptBytes = 1 << 20;

// Writes everything, or gives up on an output that is gone (a closed pipe,
// a full disk): the lines then go nowhere, as printf's would.
void WriteText(int fd, std::string_view text) {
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
  std::string line;
  line.reserve(text.size() + 32);
  AppendConsoleLine(line, time, text, level, journal);
  return line;
}

void AppendConsoleLine(std::string& out, TDateTime time, std::string_view text, TLogLevel level,
                       bool journal) {
  if (!journal) {
    AppendDateTimeToStrFull(out, time);
    out += "> ";
  } else {
    out += level == TLogLevel::Error ? "<3>" : level == TLogLevel::Warning ? "<4>" : "<6>";
  }
  AppendPrintableText(out, text);
  out += '\n';
}

TConsolePrinter::TConsolePrinter(int fd, size_t maxLines) : FShared(std::make_shared<TShared>()) {
  FShared->Fd = fd;
  FShared->Journal = IsJournalStream(fd);
  FShared->MaxLines = maxLines == 0 ? 1 : maxLines;
  FCollector = std::thread([this] { Collect(); });
  // The writer holds the shared state itself: it may outlive this object
  // when the output never takes its last lines.
  FWriter = std::thread([shared = FShared] {
    // The lines taken, and the buffer they came in, which goes back to the
    // collector for the next ones.
    std::string taken, text;
    std::unique_lock<std::mutex> hold(shared->Lock);
    for (;;) {
      shared->Changed.wait(hold, [&] { return shared->PendingLines() > 0 || shared->Stopping; });
      if (shared->PendingLines() == 0) break;
      text.clear();
      if (shared->Dropped > 0) {
        AppendConsoleLine(text, Now(), std::to_string(shared->Dropped) + " log lines dropped",
                          TLogLevel::Warning, shared->Journal);
        shared->Dropped = 0;
      }
      taken.swap(shared->Pending);
      const size_t head = shared->PendingHead;
      shared->Pending.clear();
      shared->PendingHead = 0;
      shared->PendingLengths.clear();
      shared->PendingFirst = 0;
      hold.unlock();
      const std::string_view lines = std::string_view(taken).substr(head);
      if (text.empty()) {
        WriteText(shared->Fd, lines);
      } else {
        text += lines;
        WriteText(shared->Fd, text);
      }
      // A burst's buffer is let go, not kept for good.
      if (taken.capacity() > kKeptBytes) taken = std::string();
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
  // Kept from batch to batch: after the first few, a line costs no
  // allocation here.
  TLogBatch items;
  std::string lines;
  std::vector<size_t> lengths;
  for (;;) {
    const bool stopping = shared.StopCollecting;
    // After a wake-up, a short pause lets a busy server's lines gather, so
    // they are handed over in batches and not one wake-up per request.
    if (WaitLog(std::chrono::milliseconds(100)) && !stopping)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The whole queue in one take: the sessions queue lines meanwhile, and
    // taking them one by one would take the queue's lock as often.
    if (TakeAllLog(items)) {
      lines.clear();
      lengths.clear();
      const std::string_view texts = items.Texts;
      size_t at = 0;
      for (const TLogEntry& item : items.Entries) {
        const size_t before = lines.size();
        AppendConsoleLine(lines, item.Time, texts.substr(at, item.Length), item.Level,
                          shared.Journal);
        at += item.Length;
        lengths.push_back(lines.size() - before);
      }
      std::lock_guard<std::mutex> hold(shared.Lock);
      shared.Pending += lines;
      shared.PendingLengths.insert(shared.PendingLengths.end(), lengths.begin(), lengths.end());
      // The oldest lines make way: what happens now matters more.
      while (shared.PendingLines() > shared.MaxLines) {
        shared.PendingHead += shared.PendingLengths[shared.PendingFirst++];
        ++shared.Dropped;
      }
      // An output that takes nothing for long: what made way is let go
      // once it is as much as the buffer holds.
      if (shared.PendingFirst >= shared.MaxLines) {
        shared.Pending.erase(0, shared.PendingHead);
        shared.PendingLengths.erase(
            shared.PendingLengths.begin(),
            shared.PendingLengths.begin() + static_cast<std::ptrdiff_t>(shared.PendingFirst));
        shared.PendingHead = 0;
        shared.PendingFirst = 0;
      }
      shared.Changed.notify_all();
      if (lines.capacity() > kKeptBytes) lines = std::string();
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
