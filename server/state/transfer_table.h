// Transfer table (unit ufilestream): one entry per download that is running
// right now, fed by the reporting file stream of each download
// (server/transfer_stream.h) and read by the window's timer.
//
// One process-wide table; the table and its lock live in transfer_table.cpp.
// Every operation may be called from any thread: sessions update and remove
// their entries through their streams, the window's timer reads the table
// (GetTransferLines), start-up and shut-down clear it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One earlier report of a transfer: milliseconds from opening, bytes sent.
struct TTransferSample {
  uint32_t Elapsed = 0;
  int64_t Position = 0;
};

struct Tftptransferdata {
  int32_t Id = 0;        // id of the stream that owns the entry
  std::string Filename;  // as given to the stream
  int64_t Size = 0;      // bytes, at the last report
  int64_t Position = 0;  // bytes sent so far, at the last report
  uint32_t Elapsed = 0;  // milliseconds from opening to the last report
  // The tick count (platform/ticks.h) when the last report came.
  uint32_t Reported = 0;
  // Earlier reports, oldest first, a few per second, reaching just past the
  // speed's window.
  std::vector<TTransferSample> Recent;
};

// The speed is taken over the last few seconds up to the moment it is
// shown, not up to the last report: the socket's buffer takes a burst at
// once, and a client that stops reading sends no more reports, so a figure
// fixed at the last report would stand still at whatever the burst gave.
constexpr uint32_t kTransferSpeedWindowMs = 5000;

void InitTransferList();
void DoneTransferList();
void ClearTransferList();
// Refreshes the entry of that id (its file name stays) or appends a new one.
void UpdateTransfer(const std::string& fileName, uint32_t elapsed, int32_t id, int64_t size,
                    int64_t position);
// Removes the entry of that id; only the id matters.
void RemoveTransfer(const std::string& fileName, uint32_t elapsed, int32_t id, int64_t size,
                    int64_t position);
// One line per entry: file name, position, size, speed and time left, each
// followed by "||"; the speed as of now.
void GetTransferLines(std::vector<std::string>& lines);
// The same lines for given entries, the speed as of the tick count `now`.
std::vector<std::string> TransferLines(const std::vector<Tftptransferdata>& items, uint32_t now);
// Bytes per second over the window that ends at the tick count `now`: the
// bytes sent in it, over its length. A transfer younger than the window is
// measured from its opening. It falls to 0 once nothing has been sent for
// a whole window.
int64_t WindowSpeed(const Tftptransferdata& t, uint32_t now);
// A copy of the table.
std::vector<Tftptransferdata> TransferSnapshot();
// How many downloads are running, without a copy of their entries (a scrape
// asks every few seconds, whatever the downloads under way).
size_t TransferCount();

// Average bytes per second since the stream was opened; 0 when no time has
// passed yet.
int64_t TransferSpeed(int64_t position, uint32_t elapsedMs);
// "120 s", "2.0 min", "1.0 h".
std::string SecondsText(int64_t seconds);
// The time-left column: "-" when nothing is left or the speed is unknown.
std::string TimeLeftText(int64_t size, int64_t position, int64_t speed);
