#include "server/protocol/transfer_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "pack/Vela_component.h"
#include "platform/ticks.h"
#include "server/metrics/server_metrics.h"
#include "server/state/transfer_table.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// Ids of the streams alive now. An id is the key of a transfer entry, so two
// live streams must never share one: ids come from a counter that skips the
// ids still held. This has its own lock and is never taken together with the
// table's lock.
struct TIdPool {
  std::mutex Lock;
  std::unordered_set<int32_t> Live;
  int32_t Next = 0;
};

TIdPool& IdPool() {
  static TIdPool pool;
  return pool;
}

constexpr int32_t kMaxId = 2147483646;

int32_t DrawId() {
  TIdPool& pool = IdPool();
  Guard hold(pool.Lock);
  for (;;) {
    const int32_t id = pool.Next;
    pool.Next = id >= kMaxId ? 0 : id + 1;
    if (pool.Live.insert(id).second) return id;
  }
}

void ReleaseId(int32_t id) {
  TIdPool& pool = IdPool();
  Guard hold(pool.Lock);
  pool.Live.erase(id);
}

}  // namespace

void SetNextTransferId(int32_t id) {
  TIdPool& pool = IdPool();
  Guard hold(pool.Lock);
  pool.Next = id < 0 || id > kMaxId ? 0 : id;
}

std::unique_ptr<TTransferStream> TTransferStream::Open(const std::string& fileName) {
  // A FIFO put where the file was must not hold the opening thread; only a
  // regular file is sent.
  TFileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
  return Adopt(std::move(fd), fileName, static_cast<int64_t>(st.st_size));
}

std::unique_ptr<TTransferStream> TTransferStream::Adopt(TFileDescriptor file,
                                                        const std::string& fileName, int64_t size) {
  if (!file) return nullptr;
  if (size < 0) {
    struct stat st {};
    if (::fstat(file.Get(), &st) == 0) size = static_cast<int64_t>(st.st_size);
  }
  return std::unique_ptr<TTransferStream>(new TTransferStream(std::move(file), fileName, size));
}

std::unique_ptr<TTransferStream> TTransferStream::Share(std::shared_ptr<const TFileDescriptor> file,
                                                        const std::string& fileName, int64_t size) {
  if (!file || !*file) return nullptr;
  std::unique_ptr<TTransferStream> stream(new TTransferStream(TFileDescriptor(), fileName, size));
  stream->FShared = std::move(file);
  return stream;
}

TTransferStream::TTransferStream(TFileDescriptor handle, std::string fileName, int64_t size)
    : FHandle(std::move(handle)),
      FFilename(std::move(fileName)),
      FStarted(GetTickCount()),
      FOpenedSize(size) {}

TTransferStream::~TTransferStream() {
  if (FListed) RemoveTransfer(FFilename, 0, FId, 0, 0);
  // Only now may another stream take the id: released earlier, a new
  // stream's first report could be removed by the call above.
  if (FId >= 0) ReleaseId(FId);
}

int32_t TTransferStream::Id() const {
  if (FId < 0) FId = DrawId();
  return FId;
}

int64_t TTransferStream::Size() const {
  struct stat st {};
  if (::fstat(Handle(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

ssize_t TTransferStream::Read(void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::pread(Handle(), buffer, count, static_cast<off_t>(FPosition));
  } while (n < 0 && errno == EINTR);
  if (n > 0) FPosition += n;
  ReportNow();
  return n;
}

ssize_t TTransferStream::Write(const void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::pwrite(Handle(), buffer, count, static_cast<off_t>(FPosition));
  } while (n < 0 && errno == EINTR);
  if (n > 0) FPosition += n;
  ReportNow();
  return n;
}

void TTransferStream::Report(int64_t newPosition) {
  // What a send moved on went to the client.
  metrics::BytesSent(newPosition - FPosition);
  SetPosition(newPosition);
  ReportNow();
}

void TTransferStream::ReportNow() {
  if (!FListed) {
    // Done before anyone could have watched it: nothing to show.
    if (Position() >= FOpenedSize && FOpenedSize >= 0) return;
    FListed = true;
  }
  const uint32_t elapsed = ElapsedTicks(static_cast<uint32_t>(FStarted), GetTickCount());
  UpdateTransfer(FFilename, elapsed, Id(), FOpenedSize, Position());
}
