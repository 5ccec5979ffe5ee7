#include "server/protocol/kept_files.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ticks.h"

namespace {

// Enough for the busy files of many headers; each is small, and their
// descriptors are few beside the connections'.
constexpr size_t kKeptFiles = 32;
// A file unused this long is let go, so a file deleted from a home does not
// stay held (and its room on the disk taken) while the thread goes on
// serving others.
constexpr uint32_t kIdleMs = 5000;
constexpr uint32_t kSweepEveryMs = 1000;

struct TKeptFile {
  std::string Path;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::shared_ptr<const TFileDescriptor> File;
  uint32_t LastUse = 0;
};

struct TKeptFiles {
  std::vector<TKeptFile> Items;
  uint32_t LastSweep = 0;
};

TKeptFiles& ThisThreadsFiles() {
  thread_local TKeptFiles kept;
  return kept;
}

}  // namespace

std::shared_ptr<const TFileDescriptor> OpenKeptFile(const std::string& path,
                                                    const struct stat& status) {
  TKeptFiles& kept = ThisThreadsFiles();
  std::vector<TKeptFile>& items = kept.Items;
  const uint32_t now = GetTickCount();
  if (now - kept.LastSweep >= kSweepEveryMs) {
    kept.LastSweep = now;
    std::erase_if(items, [now](const TKeptFile& k) { return now - k.LastUse >= kIdleMs; });
  }
  auto it = std::find_if(items.begin(), items.end(),
                         [&path](const TKeptFile& k) { return k.Path == path; });
  if (it != items.end() && it->Device == status.st_dev && it->Inode == status.st_ino) {
    it->LastUse = now;
    return it->File;
  }

  TFileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!fd || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
    return nullptr;
  auto file = std::make_shared<const TFileDescriptor>(std::move(fd));
  if (it == items.end()) {
    if (items.size() < kKeptFiles) {
      it = items.emplace(items.end());
    } else {
      it = std::min_element(items.begin(), items.end(),
                            [now](const TKeptFile& a, const TKeptFile& b) {
                              return now - a.LastUse > now - b.LastUse;
                            });
    }
  }
  it->Path = path;
  it->Device = opened.st_dev;
  it->Inode = opened.st_ino;
  it->File = file;
  it->LastUse = now;
  return file;
}

size_t KeptFileCount() {
  return ThisThreadsFiles().Items.size();
}

void ForgetKeptFiles() {
  ThisThreadsFiles().Items.clear();
}
