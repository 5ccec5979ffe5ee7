// Progress file stream (unit Vela_filestream): a file stream that counts the
// bytes passing through it, can hold a transfer to a maximum rate, and reports
// every read and every write to an event. The download clients create their
// target file through it; the event moves their progress bars.
//
// A stream belongs to the thread that made it, and its events run in that
// thread. Failures are results: a file that cannot be opened gives a stream
// whose IsOpen() is false and whose reads and writes move nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pack/Vela_component.h"
#include "platform/filedescriptor.h"

// Open modes, as the programs pass them. The share bits are accepted and
// ignored: Linux has no mandatory sharing modes.
constexpr uint32_t fmCreate = 0xFFFF;  // create or truncate, read and write
constexpr uint32_t fmOpenRead = 0x0000;
constexpr uint32_t fmOpenWrite = 0x0001;
constexpr uint32_t fmOpenReadWrite = 0x0002;
constexpr uint32_t fmShareExclusive = 0x0010;
constexpr uint32_t fmShareDenyWrite = 0x0020;
constexpr uint32_t fmShareDenyRead = 0x0030;
constexpr uint32_t fmShareDenyNone = 0x0040;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TVela_filestream : public TVela_Custom_Component {
 public:
  // (file name, id, bytes moved so far by this kind of call, expected size)
  using TProgressEvent = std::function<void(const std::string& fileName, const std::string& id,
                                            int64_t done, int64_t expected)>;
  // (file name, id, position, size, bytes read, bytes written, elapsed ms)
  using TFinishEvent =
      std::function<void(const std::string& fileName, const std::string& id, int64_t position,
                         int64_t size, int64_t bytesRead, int64_t bytesWritten, double elapsedMs)>;

  // A negative `expected` takes the size of the file just opened (0 for a
  // new file). `limit` is the highest rate in bytes per second, 0 for none.
  TVela_filestream(const std::string& fileName, uint32_t mode, uint32_t limit, int64_t expected,
                   std::string& id);
  TVela_filestream(const std::string& fileName, uint32_t mode, uint32_t limit, int64_t expected);
  // The mode used is mode | rights.
  TVela_filestream(const std::string& fileName, uint32_t mode, uint32_t rights, uint32_t limit,
                   int64_t expected);
  // Raises FOnFinish, then closes the file.
  ~TVela_filestream() override;
  TVela_filestream(const TVela_filestream&) = delete;
  TVela_filestream& operator=(const TVela_filestream&) = delete;

  // Each moves what the file gives or takes (a write is resumed after short
  // writes until all is written or the file refuses), adds it to its
  // counter, sleeps when a limit is set and the bytes came faster than it
  // allows, and raises FOnProgress - also when nothing moved.
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);

  // -1 when the file is not open or the seek fails.
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  int64_t Position() const;
  int64_t Size() const;

  bool IsOpen() const { return FHandle.Valid(); }
  // Why the file could not be opened, or why the last read or write stopped
  // short; empty when nothing failed.
  const std::string& LastError() const { return FLastError; }

  const std::string& Id() const { return FId; }
  uint32_t Limit() const { return FLimit; }
  void SetLimit(uint32_t v) { FLimit = v; }
  const std::string& FileName() const { return FFilename; }
  uint32_t Started() const { return FStarted; }
  int64_t BytesRead() const { return FBytesRead; }
  int64_t Expected() const { return FExpected; }
  int64_t BytesWritten() const { return FBytesWritten; }

  // Assigned by the owner after construction.
  TProgressEvent FOnProgress;
  TFinishEvent FOnFinish;

 protected:
  // The pause of the rate limit; tests watch it here.
  virtual void Pause(uint32_t milliseconds);

 private:
  void Open(uint32_t mode, uint32_t limit, int64_t expected);
  // Sleeps for the rest of the time `moved` bytes may take at the limit.
  void Throttle(int64_t moved, uint32_t t0);

  std::string FId;
  uint32_t FLimit = 0;
  std::string FFilename;
  uint32_t FStarted = 0;
  int64_t FBytesRead = 0;
  int64_t FExpected = 0;
  int64_t FBytesWritten = 0;
  TFileDescriptor FHandle;
  std::string FLastError;
};
