#include "server/ufilestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_set>

#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"
#include "platform/ticks.h"

Tftptransferlist TransferList;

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

void InitTransferList() {
  ClearTransferList();
}

void DoneTransferList() {}

void ClearTransferList() {
  Guard hold(TransferList.Lock);
  TransferList.Items.clear();
}

void UpdateTransfer(const std::string& fileName, uint32_t elapsed, int32_t id, int64_t size,
                    int64_t position) {
  Guard hold(TransferList.Lock);
  for (Tftptransferdata& t : TransferList.Items) {
    if (t.Id != id) continue;
    t.Size = size;
    t.Position = position;
    t.Elapsed = elapsed;
    return;
  }
  TransferList.Items.push_back(Tftptransferdata{id, fileName, size, position, elapsed});
}

void RemoveTransfer(const std::string&, uint32_t, int32_t id, int64_t, int64_t) {
  Guard hold(TransferList.Lock);
  auto& items = TransferList.Items;
  const auto it =
      std::find_if(items.begin(), items.end(), [id](const auto& t) { return t.Id == id; });
  if (it != items.end()) items.erase(it);
}

std::vector<Tftptransferdata> TransferSnapshot() {
  Guard hold(TransferList.Lock);
  return TransferList.Items;
}

int64_t TransferSpeed(int64_t position, uint32_t elapsedMs) {
  if (elapsedMs == 0) return 0;
  const double speed = static_cast<double>(position) / (elapsedMs / 1000.0);
  // Truncated toward zero; kept inside the 64-bit range.
  if (!(speed > -9.2e18 && speed < 9.2e18)) return 0;
  return static_cast<int64_t>(speed);
}

std::string SecondsText(int64_t seconds) {
  if (seconds > 3600) return FormatFloat("0.0", static_cast<double>(seconds) / 3600.0) + " h";
  if (seconds > 120) return FormatFloat("0.0", static_cast<double>(seconds) / 60.0) + " min";
  return std::to_string(seconds) + " s";
}

std::string TimeLeftText(int64_t size, int64_t position, int64_t speed) {
  const int64_t remaining = size - position;
  if (remaining <= 0 || speed <= 0) return "-";
  return SecondsText(remaining / speed);
}

void GetTransferLines(std::vector<std::string>& lines) {
  // The texts are made from a copy, so a worker's report never waits for
  // the formatting, and the format settings' lock is never taken while the
  // table's lock is held.
  const std::vector<Tftptransferdata> items = TransferSnapshot();
  lines.clear();
  lines.reserve(items.size());
  for (const Tftptransferdata& t : items) {
    const int64_t speed = TransferSpeed(t.Position, t.Elapsed);
    std::string line = t.Filename + "||";
    line += SizeToText(t.Position) + "||";
    line += SizeToText(t.Size) + "||";
    line += SizeToText(speed) + "/s||";
    line += TimeLeftText(t.Size, t.Position, speed) + "||";
    lines.push_back(std::move(line));
  }
}

std::unique_ptr<tftp_filestream> tftp_filestream::Open(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<tftp_filestream>(new tftp_filestream(fd, fileName, DrawId()));
}

tftp_filestream::tftp_filestream(int handle, std::string fileName, int32_t id)
    : FHandle(handle), FFilename(std::move(fileName)), FStarted(GetTickCount()), FId(id) {}

tftp_filestream::~tftp_filestream() {
  RemoveTransfer(FFilename, 0, FId, 0, 0);
  // Only now may another stream take the id: released earlier, a new
  // stream's first report could be removed by the call above.
  ReleaseId(FId);
  ::close(FHandle);
}

int64_t tftp_filestream::Size() const {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

ssize_t tftp_filestream::Read(void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::pread(FHandle, buffer, count, static_cast<off_t>(FPosition));
  } while (n < 0 && errno == EINTR);
  if (n > 0) FPosition += n;
  ReportNow();
  return n;
}

ssize_t tftp_filestream::Write(const void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::pwrite(FHandle, buffer, count, static_cast<off_t>(FPosition));
  } while (n < 0 && errno == EINTR);
  if (n > 0) FPosition += n;
  ReportNow();
  return n;
}

void tftp_filestream::Report(int64_t newPosition) {
  SetPosition(newPosition);
  ReportNow();
}

void tftp_filestream::ReportNow() {
  const uint32_t elapsed = ElapsedTicks(static_cast<uint32_t>(FStarted), GetTickCount());
  UpdateTransfer(FFilename, elapsed, FId, Size(), Position());
}
