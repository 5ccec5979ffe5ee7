// Reporting file stream (unit ufilestream): the read-only stream a download
// sends from; it keeps its own entry in the transfer table
// (server/transfer_table.h) up to date and removes it when it is destroyed.
//
// One thread at a time per stream (its session's); the transfer table it
// reports to takes its own lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/filedescriptor.h"

// Where the id counter continues (ids run from 0 to 2147483646 and wrap);
// lets tests reach the wrap without opening two billion streams.
void SetNextTransferId(int32_t id);

// A read-only file stream whose every read (or reported send) refreshes its
// own transfer entry; destroying it removes the entry. The download sends
// the file with sendfile(2) straight from Handle() and calls Report() after
// each chunk and before each wait for its client, so the bytes never pass
// through Read(). The entry is born at the first report that leaves bytes
// to go: a stream whose first report is already its end (a small file that
// went out in one send) was never under way long enough for anyone to
// watch, and costs the table nothing.
class TTransferStream {
 public:
  // Opens the file read-only, without waiting on a FIFO. Nullptr when it
  // cannot be opened or is not a regular file; the table is not touched
  // either way.
  static std::unique_ptr<TTransferStream> Open(const std::string& fileName);
  // A stream on a file the caller opened for reading; `fileName` is what
  // the transfer table shows, `size` the file's size if the caller has just
  // taken it (otherwise it is taken here). Nullptr when `file` holds nothing.
  static std::unique_ptr<TTransferStream> Adopt(TFileDescriptor file, const std::string& fileName,
                                                int64_t size = -1);
  // The same on a descriptor others hold too (a file a thread keeps open
  // between downloads); it is closed when the last of them lets go.
  static std::unique_ptr<TTransferStream> Share(std::shared_ptr<const TFileDescriptor> file,
                                                const std::string& fileName, int64_t size);
  ~TTransferStream();
  TTransferStream(const TTransferStream&) = delete;
  TTransferStream& operator=(const TTransferStream&) = delete;

  int Handle() const { return FShared ? FShared->Get() : FHandle.Get(); }
  // The key of its transfer entry, drawn when first needed (an entry, or
  // this call): a stream that never shows takes no id.
  int32_t Id() const;
  const std::string& FileName() const { return FFilename; }
  // The file's size now; -1 when it cannot be read.
  int64_t Size() const;
  // Its size when the stream was made: what a download announces and sends,
  // and what the transfer table shows however the file changes meanwhile.
  int64_t OpenedSize() const { return FOpenedSize; }
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { FPosition = position; }
  // Reads at Position() and moves it on; reports whatever the result.
  ssize_t Read(void* buffer, size_t count);
  // Writes at Position() (which fails on this read-only stream); reports.
  ssize_t Write(const void* buffer, size_t count);
  // Sets the position, then refreshes the transfer entry.
  void Report(int64_t newPosition);

 private:
  TTransferStream(TFileDescriptor handle, std::string fileName, int64_t size);
  void ReportNow();

  TFileDescriptor FHandle;
  std::shared_ptr<const TFileDescriptor> FShared;  // when shared, instead of FHandle
  std::string FFilename;
  int64_t FStarted;          // tick count at opening, zero-extended
  mutable int32_t FId = -1;  // -1: none drawn yet
  bool FListed = false;      // the transfer table has its entry
  int64_t FPosition = 0;
  int64_t FOpenedSize;
};
