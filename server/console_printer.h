// The headless server's event log on standard output. The queue is always
// taken out at once into a buffer of at most a set number of lines, and a
// second thread writes that buffer: a stalled output (a terminal paused
// with Ctrl-S, a log pipe nobody reads) then costs at most that buffer,
// and losing lines is told with one "N log lines dropped" line once the
// output moves again. Stop() waits for the output only a moment.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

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
