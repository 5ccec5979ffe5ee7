/*
 * Wraps one open file as a stream that limits its own transfer rate and reports what it moves. The
 * constructors hand over to Open, which opens the file, draws an id and notes the start time and
 * expected size. Read and Write then each move bytes, add to their running total, sleep through
 * Throttle if they ran ahead of the limit, and call the progress handler. The destructor reports
 * the totals before it closes the handle and frees the id. Failures show as return values and a
 * stored error text, so a stream whose open failed can still be used and destroyed.
 */
#include "pack/Vela_filestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

#include "platform/ticks.h"

namespace {

constexpr int32_t kMaxId = 2147483646;

// Ids are random, but two streams alive at the same time never share one:
// an owner may key its own tables by the id.
struct TIdDraw {
  std::mutex Lock;
  std::mt19937 Random{std::random_device{}()};
  std::unordered_set<int32_t> Live;
};

TIdDraw& Ids() {
  static TIdDraw draw;
  return draw;
}

// Draws until the insert succeeds: `second` is false when a living stream holds the number. The id
// stays taken until ReleaseId parses it back from its text.
std::string DrawId() {
  TIdDraw& d = Ids();
  std::lock_guard<std::mutex> hold(d.Lock);
  std::uniform_int_distribution<int32_t> pick(0, kMaxId);
  for (;;) {
    const int32_t id = pick(d.Random);
    if (d.Live.insert(id).second) return std::to_string(id);
  }
}

void ReleaseId(const std::string& id) {
  TIdDraw& d = Ids();
  std::lock_guard<std::mutex> hold(d.Lock);
  d.Live.erase(std::stoi(id));
}

// Creation is tested on the low 16 bits first; otherwise the two lowest bits choose the access,
// and other bits, such as or-ed rights, have no effect here.
int OpenFlags(uint32_t mode) {
  if ((mode & 0xFFFF) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  switch (mode & 0x3) {
    case fmOpenWrite:
      return O_WRONLY;
    case fmOpenReadWrite:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}

}  // namespace

TVela_filestream::TVela_filestream(const std::string& fileName, uint32_t mode, uint32_t limit,
                                   int64_t expected, std::string& id)
    : FFilename(fileName) {
  Open(mode, limit, expected);
  id = FId;
}

TVela_filestream::TVela_filestream(const std::string& fileName, uint32_t mode, uint32_t limit,
                                   int64_t expected)
    : FFilename(fileName) {
  Open(mode, limit, expected);
}

TVela_filestream::TVela_filestream(const std::string& fileName, uint32_t mode, uint32_t rights,
                                   uint32_t limit, int64_t expected)
    : FFilename(fileName) {
  Open(mode | rights, limit, expected);
}

void TVela_filestream::Open(uint32_t mode, uint32_t limit, int64_t expected) {
  FHandle.Reset(::open(FFilename.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666));
  if (!FHandle) FLastError = std::strerror(errno);
  FId = DrawId();
  FLimit = limit;
  FStarted = GetTickCount();
  // A negative `expected` means the size at opening; Size gives -1 after a failed open, which
  // becomes 0.
  FExpected = expected >= 0 ? expected : std::max<int64_t>(Size(), 0);
}

TVela_filestream::~TVela_filestream() {
  // Must run while the handle is open, or Position and Size would give -1.
  if (FOnFinish) {
    const uint32_t elapsed = GetTickCount() - FStarted;  // modulo 2^32
    FOnFinish(FFilename, FId, Position(), Size(), FBytesRead, FBytesWritten,
              static_cast<double>(elapsed));
  }
  FHandle.Reset();
  ReleaseId(FId);
}

void TVela_filestream::Pause(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The limit is in bytes per second: 65536 bytes at a limit of 32768 may take 2000 ms, so if 500 ms
// have passed it sleeps 1500. A limit of 0 means no throttling.
void TVela_filestream::Throttle(int64_t moved, uint32_t t0) {
  if (moved <= 0 || FLimit == 0) return;
  const uint32_t took = GetTickCount() - t0;
  // 64-bit, so a large block at a low limit cannot wrap to a short pause,
  // and signed, so a transfer already slower than the limit waits not at all.
  const int64_t allowed = moved * 1000 / FLimit;
  const int64_t rest = allowed - static_cast<int64_t>(took);
  if (rest > 0) Pause(static_cast<uint32_t>(std::min<int64_t>(rest, UINT32_MAX)));
}

// Makes one successful read at most, so fewer bytes than asked may come back. End of file and
// failure both return 0; only a failure sets FLastError.
int64_t TVela_filestream::Read(void* buffer, int64_t count) {
  const uint32_t t0 = GetTickCount();
  int64_t n = 0;
  if (FHandle.Valid() && count > 0) {
    ssize_t r;
    do {
      r = ::read(FHandle.Get(), buffer, static_cast<size_t>(count));
    } while (r < 0 && errno == EINTR);
    if (r > 0) n = r;
    if (r < 0) FLastError = std::strerror(errno);
  }
  FBytesRead += n;
  Throttle(n, t0);
  if (FOnProgress) FOnProgress(FFilename, FId, FBytesRead, FExpected);
  return n;
}

// Unlike Read, repeats after partial writes until all is written or an error stops it, then
// returns what did get through.
int64_t TVela_filestream::Write(const void* buffer, int64_t count) {
  const uint32_t t0 = GetTickCount();
  int64_t n = 0;
  const char* p = static_cast<const char*>(buffer);
  while (FHandle.Valid() && n < count) {
    const ssize_t w = ::write(FHandle.Get(), p + n, static_cast<size_t>(count - n));
    if (w > 0) {
      n += w;
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      FLastError = w < 0 ? std::strerror(errno) : "The file took no more bytes.";
      break;
    }
  }
  FBytesWritten += n;
  Throttle(n, t0);
  if (FOnProgress) FOnProgress(FFilename, FId, FBytesWritten, FExpected);
  return n;
}

int64_t TVela_filestream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!FHandle) return -1;
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  return ::lseek(FHandle.Get(), offset, whence);
}

int64_t TVela_filestream::Position() const {
  if (!FHandle) return -1;
  // Seeking by 0 from the current place reports the offset without moving it.
  return ::lseek(FHandle.Get(), 0, SEEK_CUR);
}

int64_t TVela_filestream::Size() const {
  struct stat st {};
  if (!FHandle || ::fstat(FHandle.Get(), &st) != 0) return -1;
  return st.st_size;
}
