// The headless server's event log on standard output. The queue is always
// taken out at once into a buffer of at most a set number of lines, and a
// second thread writes that buffer: a stalled output (a terminal paused
// with Ctrl-S, a log pipe nobody reads) then costs at most that buffer,
// and losing lines is told with one "N log lines dropped" line once the
// output moves again. Stop() waits for the output only a moment.
//
// When the output is the systemd journal, the journal stamps every line
// itself: the lines then carry no time of their own but a priority prefix
// ("<3>" errors, "<4>" warnings, "<6>" the rest) that journald reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "server/state/log_queue.h"

// True when `fd` is the stream that systemd connected to the journal: its
// device and inode are the ones JOURNAL_STREAM names.
bool IsJournalStream(int fd);
// One event log line as it goes out: "<time>> text" for a terminal or a
// file, "<N>text" for the journal.
std::string ConsoleLine(TDateTime time, const std::string& text, TLogLevel level, bool journal);
// The same line added to the end of `out`.
void AppendConsoleLine(std::string& out, TDateTime time, std::string_view text, TLogLevel level,
                       bool journal);

class TConsolePrinter {
 public:
  static constexpr size_t kDefaultMaxLines = 1000;

  explicit TConsolePrinter(int fd = 1, size_t maxLines = kDefaultMaxLines);
  ~TConsolePrinter();
  TConsolePrinter(const TConsolePrinter&) = delete;
  TConsolePrinter& operator=(const TConsolePrinter&) = delete;

  // Takes the lines still queued, then waits at most `grace` for them to be
  // written. An output that does not take them by then is left behind: its
  // writer thread is let go and ends with the process.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

 private:
  struct TShared;
  void Collect();

  std::shared_ptr<TShared> FShared;
  std::thread FCollector;
  std::thread FWriter;
};
