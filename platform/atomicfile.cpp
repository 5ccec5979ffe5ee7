#include "platform/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/filedescriptor.h"

bool WriteAll(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t w = ::write(fd, p, count);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    count -= static_cast<size_t>(w);
  }
  return true;
}

namespace {

// The real file behind a symbolic link, so the link itself stays a link.
std::string ResolveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

}  // namespace

namespace {

// Writes `data` into a new file beside `target` and renames it over the
// name. With `privateFile` the new file is 0600 and ours whatever stood
// there (a link at the name is replaced, not followed); otherwise an
// existing file's permission bits (and, where allowed, owner) are kept.
bool Replace(const std::string& target, const std::string& data, mode_t newFileMode,
             bool privateFile, std::string* error) {
  auto fail = [error](int err) {
    if (error != nullptr) *error = std::strerror(err);
    return false;
  };
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return fail(EISDIR);

  struct stat old {};
  const bool exists =
      (privateFile ? ::lstat(target.c_str(), &old) : ::stat(target.c_str(), &old)) == 0;
  if (exists && !S_ISREG(old.st_mode) && !(privateFile && S_ISLNK(old.st_mode)))
    return fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
  const bool keepExisting = exists && !privateFile;

  std::string tmp = (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
  TFileDescriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return fail(errno);
  // Held while it is written, so leftovers of killed writers can be told
  // from a file another writer is still making.
  ::flock(fd.Get(), LOCK_EX | LOCK_NB);

  bool ok = ::fchmod(fd.Get(), keepExisting ? (old.st_mode & 07777) : newFileMode) == 0;
  if (ok && keepExisting && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only root can give the file back to its owner; others keep theirs.
    if (::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) {
      // Not ours to give away: the new file then belongs to us.
    }
  }
  ok = ok && WriteAll(fd.Get(), data.data(), data.size()) && ::fsync(fd.Get()) == 0;
  int savedErrno = errno;
  if (!fd.Close() && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(savedErrno);
  }
  // The rename itself must reach the disk too; a failure here leaves a
  // complete file either way, so it is not reported.
  const TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.Get());
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& data, mode_t newFileMode,
                         std::string* error) {
  return Replace(ResolveTarget(path), data, newFileMode, false, error);
}

bool ReplacePrivateFile(const std::string& path, const std::string& data, std::string* error) {
  return Replace(path, data, 0600, true, error);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool MoveAsideDamaged(const std::string& path, std::string* movedTo) {
  const time_t now = std::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = path + ".damaged-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    const std::string to = n == 1 ? base : base + "-" + std::to_string(n);
    if (RenameNoReplace(path, to)) {
      if (movedTo != nullptr) *movedTo = to;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

namespace {

bool ReadFailed(std::string& data, std::string* error, int err) {
  data.clear();
  if (error != nullptr) *error = std::strerror(err);
  errno = err;
  return false;
}

}  // namespace

bool ReadFileContents(const std::string& path, std::string& data, std::string* error) {
  data.clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return ReadFailed(data, error, errno);
  return ReadOpenFile(fd.Get(), data, error);
}

bool ReadOpenFile(int fd, std::string& data, std::string* error) {
  data.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ReadFailed(data, error, errno);
  // A device or a FIFO is not a file to read whole; /dev/zero never ends.
  if (!S_ISREG(st.st_mode)) return ReadFailed(data, error, EINVAL);
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadFailed(data, error, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return true;
}

bool TReplacingFile::Fail(const std::string& what) {
  FError = what + ": " + std::strerror(errno);
  return false;
}

bool TReplacingFile::Open(const std::string& path, mode_t newFileMode) {
  Abandon();
  FError.clear();
  FWritten = 0;
  FTarget = ResolveTarget(path);
  const size_t slash = FTarget.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : FTarget.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? FTarget : FTarget.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    errno = EISDIR;
    return Fail("Cannot write " + path);
  }
  struct stat old {};
  FHasExisting = ::stat(FTarget.c_str(), &old) == 0;
  if (FHasExisting && !S_ISREG(old.st_mode)) {
    errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
    return Fail("Cannot replace " + path);
  }
  FExistingMode = old.st_mode & 07777;

  // A name of our own beside the target, created exclusively so that the
  // umask applies to a new file as it would to any download.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    FTemp = folder + "." + base + suffix + ".part";
    FFd.Reset(::open(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode));
    if (FFd || errno != EEXIST) break;
  }
  if (!FFd) {
    FTemp.clear();
    return Fail("Cannot create a file in " + (folder.empty() ? std::string(".") : folder));
  }
  // Held until the file is closed, so a later program that clears away
  // leftovers of killed writers leaves this one alone.
  ::flock(FFd.Get(), LOCK_EX | LOCK_NB);
  if (FHasExisting && ::fchmod(FFd.Get(), FExistingMode) != 0) {
    // The new file keeps the umask's bits; the contents still arrive.
  }
  return true;
}

bool TReplacingFile::Write(const void* data, size_t count) {
  if (!FFd) {
    errno = EBADF;
    return Fail("Cannot write " + FTarget);
  }
  if (count == 0) return true;
  const char* p = static_cast<const char*>(data);
  const bool zeros = p[0] == 0 && std::memcmp(p, p + 1, count - 1) == 0;
  if (zeros) {
    if (::lseek(FFd.Get(), static_cast<off_t>(count), SEEK_CUR) < 0)
      return Fail("Cannot write " + FTemp);
  } else if (!WriteAll(FFd.Get(), p, count)) {
    return Fail("Cannot write " + FTemp);
  }
  FWritten += static_cast<int64_t>(count);
  return true;
}

bool TReplacingFile::Flush() {
  if (!FFd) {
    errno = EBADF;
    return Fail("Cannot write " + FTarget);
  }
  // A file that ends in skipped zeros gets its length here.
  if (::ftruncate(FFd.Get(), static_cast<off_t>(FWritten)) != 0 || ::fsync(FFd.Get()) != 0)
    return Fail("Cannot write " + FTemp);
  return true;
}

bool TReplacingFile::Commit() {
  if (!FFd) {
    errno = EBADF;
    return Fail("Cannot write " + FTarget);
  }
  bool ok = Flush();
  int savedErrno = errno;
  if (!FFd.Close() && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && ::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(FTemp.c_str());
    FTemp.clear();
    errno = savedErrno;
    return Fail("Cannot save " + FTarget);
  }
  FTemp.clear();
  const size_t slash = FTarget.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : FTarget.substr(0, slash + 1);
  const TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.Get());
  return true;
}

void TReplacingFile::Abandon() {
  FFd.Reset();
  if (!FTemp.empty()) ::unlink(FTemp.c_str());
  FTemp.clear();
}

namespace {

// The names this file's writers give their unfinished files beside <base>:
// ".<base>.XXXXXX" (mkostemp: six letters or digits) and
// ".<base>.<8 hex digits>.part" (TReplacingFile::Open).
bool IsUnfinishedOf(const std::string& name, const std::string& base) {
  const std::string head = "." + base + ".", part = ".part";
  if (name.compare(0, head.size(), head) != 0) return false;
  const std::string rest = name.substr(head.size());
  auto all = [&rest](size_t n, bool hex) {
    for (size_t i = 0; i < n; ++i) {
      const int c = static_cast<unsigned char>(rest[i]);
      if (hex ? !std::isxdigit(c) : !std::isalnum(c)) return false;
    }
    return true;
  };
  if (rest.size() == 6) return all(6, false);
  return rest.size() == 8 + part.size() && rest.compare(8, part.size(), part) == 0 && all(8, true);
}

}  // namespace

int RemoveUnfinishedFiles(const std::string& path) {
  const std::string target = ResolveTarget(path);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return 0;
  const TFileDescriptor dir(
      ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  DIR* list = ::fdopendir(::fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0));
  if (list == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(list)) {
    const std::string name = e->d_name;
    if (!IsUnfinishedOf(name, base)) continue;
    // Only a plain file no running writer holds: a link is never followed,
    // a FIFO never waited for.
    const TFileDescriptor part(
        ::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!part || ::fstat(part.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(part.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(dir.Get(), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(list);
  return removed;
}
