/*
 * Keeps a data folder to one process by holding an exclusive flock on a file in it while the
 * descriptor stays open. The kernel drops the lock when the process ends, so a file left behind
 * blocks nobody. Acquire creates only that file; the folder must exist, which EnsureFolder sees
 * to.
 */
#include "server/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pack/Vela_strings.h"

namespace {
constexpr const char* kLockFileName = ".tarnhold.lock";
}

TDataFolderLock::~TDataFolderLock() {
  Release();
}

bool TDataFolderLock::Acquire(const std::string& folder, std::string& error) {
  Release();
  const std::string path = AddBackslash(folder) + kLockFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot use the data folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept first, because close may change errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      error = "another Tarnhold process is using the data folder " + folder +
              " (a running server owns its files until it stops)";
    else
      error = "cannot lock the data folder " + folder + ": " + std::strerror(err);
    return false;
  }
  FHandle = fd;
  return true;
}

void TDataFolderLock::Release() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
}

bool EnsureFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Judged by the folder being there, so one that existed before passes too.
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "cannot make the data folder " + folder + (ec ? ": " + ec.message() : "");
    return false;
  }
  return true;
}
