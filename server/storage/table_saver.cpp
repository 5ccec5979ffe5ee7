/*
 * Writes the header list and the statistics from a background thread when their change counters
 * differ from the values last saved. Start records those counters and launches Run, which wakes
 * once per interval; SaveHeadersNow and SaveAllNow use the same save routines on the caller's
 * thread. FSaveLock covers the saves and what they remember, while FWaitLock guards the stop flag,
 * so Stop can signal during a save but then waits for it to end.
 */
#include "server/storage/table_saver.h"

#include <utility>

#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/statistics.h"
#include "server/storage/header_list_file.h"

TTableSaver::~TTableSaver() {
  Stop();
}

void TTableSaver::Start(const std::string& folder, TTiming timing, bool keepHeaders, bool keepStats,
                        TFolderCheck check) {
  // Joins a thread from an earlier Start, so no Run loop reads the fields while they are replaced.
  Stop();
  FFolder = folder;
  FTiming = timing;
  FCheck = std::move(check);
  FKeepHeaders = keepHeaders;
  FKeepStats = keepStats;
  {
    std::lock_guard<std::mutex> hold(FSaveLock);
    FSavedHeaders = HeaderTableChanges();
    FSavedStats = StatisticsChanges();
    FStatsSavedAt = std::chrono::steady_clock::now();
    FHeadersFailed = FStatsFailed = false;
  }
  FStop = false;
  FThread = std::thread([this] { Run(); });
}

void TTableSaver::Stop() {
  if (!FThread.joinable()) return;
  {
    // Set under the wait's mutex, or the notify could fall between Run's test of the flag and its
    // sleep and be missed.
    std::lock_guard<std::mutex> hold(FWaitLock);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

bool TTableSaver::SaveHeadersNow(std::string* error) {
  std::lock_guard<std::mutex> hold(FSaveLock);
  if (FKeepHeaders) {
    if (error)
      *error = "the header list " + HeaderListFileName(FFolder) +
               " could not be read nor moved aside; it is not saved over";
    return false;
  }
  return SaveHeaders(error);
}

bool TTableSaver::SaveAllNow(std::vector<std::string>& errors) {
  std::lock_guard<std::mutex> hold(FSaveLock);
  const size_t before = errors.size();
  std::string error;
  if (!FKeepHeaders && !SaveHeaders(&error)) errors.push_back(error);
  if (!FKeepStats && !SaveStats(&error)) errors.push_back(error);
  return errors.size() == before;
}

bool TTableSaver::SaveHeaders(std::string* error) {
  // Taken before the snapshot: a change during the save is saved next time.
  const uint64_t changes = HeaderTableChanges();
  // On failure the remembered counter stays old, so the next interval tries again.
  if (!WriteHeaderFile(HeaderListFileName(FFolder), HeaderSnapshot(), error)) return false;
  FSavedHeaders = changes;
  return true;
}

bool TTableSaver::SaveStats(std::string* error) {
  const uint64_t changes = StatisticsChanges();
  if (!SaveStatistics(FFolder, error)) return false;
  FSavedStats = changes;
  FStatsSavedAt = std::chrono::steady_clock::now();
  return true;
}

void TTableSaver::Report(bool ok, const std::string& error, bool& failed) {
  if (ok) {
    failed = false;
  } else if (!failed) {
    failed = true;
    AddLog(error, TLogLevel::Error);
  }
}

void TTableSaver::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> wait(FWaitLock);
      // True only once FStop is set: a spurious wake-up does not cut the interval short.
      if (FWake.wait_for(wait, FTiming.Interval, [this] { return FStop; })) return;
    }
    // Outside the save lock: the check may restart what saves through it.
    const bool all = FCheck && FCheck();
    std::lock_guard<std::mutex> hold(FSaveLock);
    std::string error;
    if (!FKeepHeaders && (all || HeaderTableChanges() != FSavedHeaders))
      Report(SaveHeaders(&error), error, FHeadersFailed);
    const bool online = GetStatTimes().started != 0;
    // The age counts from the last successful save, so a failed refresh is due again at the next
    // interval.
    const bool refresh =
        online && std::chrono::steady_clock::now() - FStatsSavedAt >= FTiming.OnlineRefresh;
    if (!FKeepStats && (all || StatisticsChanges() != FSavedStats || refresh))
      Report(SaveStats(&error), error, FStatsFailed);
  }
}
