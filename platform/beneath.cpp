#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> gUseOpenat2{true};

// Flags openat2 accepts together with O_PATH; it refuses any other.
constexpr int kPathFlags = O_PATH | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW;

int WithDefaults(int flags) {
  flags |= O_CLOEXEC;
  if (flags & O_PATH) return flags & kPathFlags;
  return flags | O_NOCTTY;
}

// openat2 without a C library wrapper. -1 with errno; ENOSYS where the
// kernel (or a sandbox) lacks it.
int OpenAt2(int dir, const char* name, int flags, unsigned long long resolve) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

TFileDescriptor Fail(int err) {
  errno = err;
  return TFileDescriptor();
}

// Folders whose descriptor is kept between opens (OpenKept). A few dozen:
// the busy homes stay, and the descriptors they hold are few beside the
// connections'.
constexpr size_t kKeptFolders = 64;

struct TKeptFolder {
  std::string Name;
  std::shared_ptr<const TFileDescriptor> Handle;
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Changed{};
  uint64_t LastUse = 0;
};

struct TKeptFolders {
  std::mutex Lock;
  std::vector<TKeptFolder> Items;
  uint64_t Clock = 0;
};

TKeptFolders& KeptFolders() {
  static TKeptFolders* kept = new TKeptFolders;  // outlives every thread's last open
  return *kept;
}

bool SameFolder(const TKeptFolder& k, const struct stat& st) {
  return k.Device == st.st_dev && k.Inode == st.st_ino &&
         k.Changed.tv_sec == st.st_ctim.tv_sec && k.Changed.tv_nsec == st.st_ctim.tv_nsec;
}

}  // namespace

void SetBeneathUseOpenat2(bool use) {
  gUseOpenat2 = use;
}

bool BeneathUsesOpenat2() {
  return gUseOpenat2;
}

bool TBeneathRoot::Open(const std::string& folder) {
  FRealPath.clear();
  FFolder = folder;
  FHandle.reset();
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  auto handle = std::make_shared<TFileDescriptor>(
      ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!handle->Valid()) return false;
  FHandle = std::move(handle);
  return true;
}

bool TBeneathRoot::OpenKept(const std::string& folder) {
  FRealPath.clear();
  FFolder = folder;
  FHandle.reset();
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0) {
    if (folder.empty()) errno = ENOENT;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  TKeptFolders& kept = KeptFolders();
  {
    const std::lock_guard<std::mutex> hold(kept.Lock);
    for (TKeptFolder& k : kept.Items) {
      if (k.Name == folder && SameFolder(k, st)) {
        k.LastUse = ++kept.Clock;
        FHandle = k.Handle;
        return true;
      }
    }
  }
  // Opened afresh; what is kept is what the descriptor itself says, so a
  // name changed between the stat and the open is met again next time.
  if (!Open(folder)) return false;
  if (::fstat(FHandle->Get(), &st) != 0) return true;
  const std::lock_guard<std::mutex> hold(kept.Lock);
  auto it = std::find_if(kept.Items.begin(), kept.Items.end(),
                         [&](const TKeptFolder& k) { return k.Name == folder; });
  if (it == kept.Items.end()) {
    if (kept.Items.size() < kKeptFolders) {
      it = kept.Items.emplace(kept.Items.end());
    } else {
      it = std::min_element(kept.Items.begin(), kept.Items.end(),
                            [](const TKeptFolder& a, const TKeptFolder& b) {
                              return a.LastUse < b.LastUse;
                            });
    }
  }
  it->Name = folder;
  it->Handle = FHandle;
  it->Device = st.st_dev;
  it->Inode = st.st_ino;
  it->Changed = st.st_ctim;
  it->LastUse = ++kept.Clock;
  return true;
}

const std::string& TBeneathRoot::RealPath() const {
  if (!FRealPath.empty() || !FHandle) return FRealPath;
  // The descriptor knows the folder it was opened on, even if the name has
  // since been pointed elsewhere.
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(FHandle->Get());
  const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n > 0 && buf[0] == '/') {
    FRealPath.assign(buf, static_cast<size_t>(n));
  } else if (::realpath(FFolder.c_str(), buf) != nullptr) {
    FRealPath = buf;
  }
  while (FRealPath.size() > 1 && FRealPath.back() == '/') FRealPath.pop_back();
  return FRealPath;
}

TFileDescriptor TBeneathRoot::OpenAt(const std::string& name, int flags) const {
  if (!FHandle) return Fail(EBADF);
  flags = WithDefaults(flags);
  const char* n = name.empty() ? "." : name.c_str();
  if (gUseOpenat2) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int fd = OpenAt2(FHandle->Get(), n, flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
      if (fd >= 0) return TFileDescriptor(fd);
      // A rename elsewhere during the walk: the kernel asks to try again.
      if (errno == EAGAIN) continue;
      if (errno == ENOSYS) {
        gUseOpenat2 = false;
        break;
      }
      // EXDEV: a link on the way is absolute or climbs out; whether it ends
      // beneath the root is for the full resolution below to say.
      if (errno != EXDEV) return TFileDescriptor();
      break;
    }
  }
  return OpenResolved(name, flags);
}

TFileDescriptor TBeneathRoot::OpenResolved(const std::string& name, int flags) const {
  const std::string& root = RealPath();
  if (root.empty()) return Fail(ENOENT);
  const std::string full = root == "/" ? "/" + name : root + "/" + name;
  char buf[PATH_MAX];
  if (::realpath(full.c_str(), buf) == nullptr) return TFileDescriptor();
  const std::string resolved = buf;
  std::string rest;
  if (resolved != root) {
    const std::string prefix = root == "/" ? root : root + "/";
    if (resolved.compare(0, prefix.size(), prefix) != 0) return Fail(EXDEV);
    rest = resolved.substr(prefix.size());
  }
  return OpenWithoutLinks(rest, flags);
}

TFileDescriptor TBeneathRoot::OpenWithoutLinks(const std::string& rest, int flags) const {
  if (gUseOpenat2) {
    const int fd = OpenAt2(FHandle->Get(), rest.empty() ? "." : rest.c_str(), flags,
                           RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd >= 0) return TFileDescriptor(fd);
    // A link where realpath saw none: something changed in between.
    if (errno == ELOOP) errno = ENOENT;
    if (errno != ENOSYS) return TFileDescriptor();
    gUseOpenat2 = false;
  }
  // One component at a time from the root, none of them a link.
  TFileDescriptor dir;
  int at = FHandle->Get();
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('/', start);
    if (slash == std::string::npos) break;
    const std::string part = rest.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    TFileDescriptor next(::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return Fail(errno == ENOTDIR || errno == ELOOP ? ENOENT : errno);
    dir = std::move(next);
    at = dir.Get();
  }
  const std::string last = rest.substr(start);
  TFileDescriptor fd(::openat(at, last.empty() ? "." : last.c_str(), flags | O_NOFOLLOW));
  if (!fd) return Fail(errno == ELOOP ? ENOENT : errno);
  if (flags & O_PATH) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || S_ISLNK(st.st_mode)) return Fail(ENOENT);
  }
  return fd;
}
