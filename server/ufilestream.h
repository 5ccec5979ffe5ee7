// The transfer table: one entry per download that is running right now, fed
// by the reporting file stream of each download and read by the window's
// timer. One process-wide table behind one lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Tftptransferdata {
  int32_t Id = 0;        // id of the stream that owns the entry
  std::string Filename;  // as given to the stream
  int64_t Size = 0;      // bytes, at the last report
  int64_t Position = 0;  // bytes sent so far, at the last report
  uint32_t Elapsed = 0;  // milliseconds from opening to the last report
};

struct Tftptransferlist {
  std::mutex Lock;
  std::vector<Tftptransferdata> Items;  // in the order they were added
};

extern Tftptransferlist TransferList;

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
// followed by "||".
void GetTransferLines(std::vector<std::string>& lines);
// A copy of the table, for tests and for callers that only count.
std::vector<Tftptransferdata> TransferSnapshot();

// Average bytes per second since the stream was opened; 0 when no time has
// passed yet.
int64_t TransferSpeed(int64_t position, uint32_t elapsedMs);
// "120 s", "2.0 min", "1.0 h".
std::string SecondsText(int64_t seconds);
// The time-left column: "-" when nothing is left or the speed is unknown.
std::string TimeLeftText(int64_t size, int64_t position, int64_t speed);

// Where the id counter continues (ids run from 0 to 2147483646 and wrap);
// lets tests reach the wrap without opening two billion streams.
void SetNextTransferId(int32_t id);

// A read-only file stream whose every read (or reported send) refreshes its
// own transfer entry; destroying it removes the entry. The download sends
// the file with sendfile(2) straight from Handle() and calls Report() after
// each chunk, so the bytes never pass through Read().
class tftp_filestream {
 public:
  // Opens the file read-only. Nullptr when it cannot be opened; the table
  // is not touched either way.
  static std::unique_ptr<tftp_filestream> Open(const std::string& fileName);
  ~tftp_filestream();
  tftp_filestream(const tftp_filestream&) = delete;
  tftp_filestream& operator=(const tftp_filestream&) = delete;

  int Handle() const { return FHandle; }
  int32_t Id() const { return FId; }
  const std::string& FileName() const { return FFilename; }
  // The file's size now; -1 when it cannot be read.
  int64_t Size() const;
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { FPosition = position; }
  // Reads at Position() and moves it on; reports whatever the result.
  ssize_t Read(void* buffer, size_t count);
  // Writes at Position() (which fails on this read-only stream); reports.
  ssize_t Write(const void* buffer, size_t count);
  // Sets the position, then refreshes the transfer entry.
  void Report(int64_t newPosition);

 private:
  tftp_filestream(int handle, std::string fileName, int32_t id);
  void ReportNow();

  int FHandle;
  std::string FFilename;
  int64_t FStarted;  // tick count at opening, zero-extended
  int32_t FId;
  int64_t FPosition = 0;
};
