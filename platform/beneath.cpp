#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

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
  FHandle.Reset();
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  FHandle.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return FHandle.Valid();
}

const std::string& TBeneathRoot::RealPath() const {
  if (!FRealPath.empty() || !FHandle) return FRealPath;
  // The descriptor knows the folder it was opened on, even if the name has
  // since been pointed elsewhere.
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(FHandle.Get());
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
      const int fd = OpenAt2(FHandle.Get(), n, flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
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
    const int fd = OpenAt2(FHandle.Get(), rest.empty() ? "." : rest.c_str(), flags,
                           RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd >= 0) return TFileDescriptor(fd);
    // A link where realpath saw none: something changed in between.
    if (errno == ELOOP) errno = ENOENT;
    if (errno != ENOSYS) return TFileDescriptor();
    gUseOpenat2 = false;
  }
  // One component at a time from the root, none of them a link.
  TFileDescriptor dir;
  int at = FHandle.Get();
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
