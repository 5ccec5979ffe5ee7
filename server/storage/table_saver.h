// Table saver (unit umain), saving while the server runs: the header list
// (counters, last-request facts, used-up limits) and the statistics are
// written a few seconds after they change, so a crash, kill -9 or the OOM
// killer loses at most those few seconds. Changes are coalesced: at most one
// save of each file per interval, on the saver's own thread, never on an I/O
// thread. Every save of the two files while the server runs goes through
// this object, so two saves never race each other over the same file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TTableSaver {
 public:
  struct TTiming {
    // How often the saver looks for changes: at most one save per file per
    // interval, the first a little later than the change that caused it.
    std::chrono::milliseconds Interval{3000};
    // The online time grows without any change of the counters; while the
    // listener runs, the statistics are saved this often anyway, so a crash
    // loses at most this much online time.
    std::chrono::milliseconds OnlineRefresh{60000};
  };

  TTableSaver() = default;
  ~TTableSaver();
  TTableSaver(const TTableSaver&) = delete;
  TTableSaver& operator=(const TTableSaver&) = delete;

  // Runs at every interval before the saves; true when both files must be
  // saved whether or not they changed (the data folder was made again).
  using TFolderCheck = std::function<bool()>;

  // Starts watching the tables of the data folder `folder`. What the tables
  // hold now counts as saved (it was just loaded). A file to keep (damaged,
  // and it could not be moved aside) is never written.
  void Start(const std::string& folder, TTiming timing, bool keepHeaders = false,
             bool keepStats = false, TFolderCheck check = {});
  // Stops the thread; nothing is saved (the shut-down saves).
  void Stop();
  bool Running() const { return FThread.joinable(); }

  // Saves the header list now (after a command changed it). False, with
  // "Unable to write to <file>" in `error`, when it could not be written
  // (or is kept and so not written).
  bool SaveHeadersNow(std::string* error);
  // Saves both files now (the shut-down); each failure adds its message.
  bool SaveAllNow(std::vector<std::string>& errors);

 private:
  void Run();
  // Each under FSaveLock; they remember what they saved.
  bool SaveHeaders(std::string* error);
  bool SaveStats(std::string* error);
  // A failed background save is told once in the event log, until it works
  // again.
  void Report(bool ok, const std::string& error, bool& failed);

  std::string FFolder;
  TTiming FTiming;
  TFolderCheck FCheck;
  bool FKeepHeaders = false;
  bool FKeepStats = false;
  std::mutex FSaveLock;  // one save at a time
  uint64_t FSavedHeaders = 0;
  uint64_t FSavedStats = 0;
  std::chrono::steady_clock::time_point FStatsSavedAt;
  bool FHeadersFailed = false;
  bool FStatsFailed = false;

  std::mutex FWaitLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};
