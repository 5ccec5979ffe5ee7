/*
 * Keeps a data folder to one holder at a time through an exclusive flock on a file inside it.
 * Acquire stores the locked descriptor with its path, and Intact later compares the two.
 * EnsureFolder makes the folder, which must exist before Acquire can create the file there.
 */
#include "server/storage/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pack/Vela_strings.h"
#include "platform/filedescriptor.h"

namespace {
constexpr const char* kLockFileName = ".tarnhold.lock";
}

namespace {

bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

}  // namespace

TDataFolderLock::~TDataFolderLock() = default;

bool TDataFolderLock::Acquire(const std::string& folder, std::string* error) {
  // flock belongs to the open file, so a lock still held by this object would make the second open
  // below fail with EWOULDBLOCK.
  Release();
  const std::string path = WithTrailingSlash(folder) + kLockFileName;
  // O_CLOEXEC keeps an exec'd program from inheriting the descriptor and with it the lock.
  TFileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return Fail(error, "cannot use the data folder " + folder + ": " + std::strerror(errno));
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return Fail(error, "another Tarnhold process is using the data folder " + folder +
                             " (a running server owns its files until it stops)");
    return Fail(error, "cannot lock the data folder " + folder + ": " + std::strerror(errno));
  }
  FHandle = std::move(fd);
  FPath = path;
  return true;
}

void TDataFolderLock::Release() {
  FHandle.Reset();
}

bool TDataFolderLock::Intact() const {
  struct stat held {
  }, named{};
  if (!FHandle || ::fstat(FHandle.Get(), &held) != 0) return false;
  // Inode numbers are unique only within one device, hence both comparisons. A deleted or replaced
  // lock file yields false although the flock is still held, since a newcomer could lock the new
  // file.
  return ::stat(FPath.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

bool EnsureFolder(const std::string& folder, std::string* error) {
  // The reason is the making's: asking afterwards whether the folder is
  // there would only say "No such file or directory" (for EACCES, say).
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    // `made` is consulted only once the folder proves absent.
    const std::error_code& why = made ? made : ec;
    return Fail(error, "cannot make the data folder " + folder + (why ? ": " + why.message() : ""));
  }
  return true;
}
