// Server statistics (unit ustatistics): accepted connections and bytes
// sent, for this run and since the operator last reset them, and the share
// of time the listener has been online. The totals and the online figures
// live in "Tarnhold.Stat" in the data folder.
//
// The figures and their one lock, StatLock, live in statistics.cpp. Every
// operation may be called from any thread: sessions add connections and
// bytes, the listener's start and stop call SetOnline, the window's timer
// reads the getters, its "Clear Stats" command resets; start-up and
// shut-down load and save the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/datetime.h"

struct TStatCounters {
  int64_t connections = 0;
  int32_t sessions = 0;   // kept for the file; nothing counts it
  int64_t bytesread = 0;  // kept for the file; nothing counts it
  int64_t byteswritten = 0;
};

// Day-count date-times; 0 means not set.
struct TStatTimes {
  TDateTime reset = 0;          // when the totals were last cleared
  TDateTime started = 0;        // when the listener last went online; 0 offline
  TDateTime totalonline = 0;    // accumulated online time, a span in days
  TDateTime onlinestarted = 0;  // start of the period the percentage covers
  TDateTime lastsaved = 0;      // last successful save; consumed by SetOnline
};

void InitStatistics();
void DoneStatistics();
void ClearRunCounters();
// Clears the totals and stamps the reset time; with clearOnline also starts
// the online percentage afresh. Always closes the online period unsaved
// (started := 0).
void ResetStatistics(bool clearOnline);
void AddConnection();
void AddBytesWritten(int64_t count);
// Online-time accounting, called with the listener's state after every start
// or stop attempt. A start while this process already keeps an online period
// open leaves that period alone.
void SetOnline(bool active);

int64_t GetRunConnections();
int64_t GetTotalConnections();
int64_t GetRunBytesWritten();
int64_t GetTotalBytesWritten();
TDateTime GetResetTime();
// Online share in percent of the time since onlinestarted; 0 while offline.
double GetOnlinePercent();

// Writes "Tarnhold.Stat" in the folder, replacing the old file in one step.
// False, with "Unable to write to <file>" in `error`, when it cannot be
// written.
bool SaveStatistics(const std::string& folder, std::string* error = nullptr);
// A number that grows with every change of what "Tarnhold.Stat" holds: a
// saver compares it with the one it last saved.
uint64_t StatisticsChanges();
// Reads "Tarnhold.Stat"; true only when every value was read ("lastsaved",
// which older files lack, may be missing and reads as 0). Values read
// before a missing or unreadable one are kept.
bool LoadStatistics(const std::string& folder);
// The folder's "Tarnhold.Stat".
std::string StatisticsFileName(const std::string& folder);

// For tests and for the About page's detail: copies of the figures.
TStatCounters GetRunCounters();
TStatCounters GetTotalCounters();
TStatTimes GetStatTimes();

// The clock behind "now" (local day-count date-time); an empty function
// restores the system clock. Lets tests walk through online periods.
void SetStatisticsClock(std::function<TDateTime()> clock);
