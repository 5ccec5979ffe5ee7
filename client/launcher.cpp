#include "client/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/filedescriptor.h"
#include "platform/fileinfo.h"

extern char** environ;

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Starts argv[0] (looked up in PATH when `search`), not waiting for it.
bool Spawn(const char* file, char* const argv[], bool search, std::string* error) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // Sockets are not opened close-on-exec by the network library, so every
  // descriptor above standard error is closed explicitly.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int r = search ? ::posix_spawnp(&pid, file, &actions, &attr, argv, environ)
                       : ::posix_spawn(&pid, file, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return Fail(error, std::string("cannot start ") + file + ": " + std::strerror(r));
  return true;
}

}  // namespace

bool IsProgramFile(const std::string& path) {
  const TPathInfo info = PathInfo(path);
  if (!info.Regular) return false;
  if (info.Permissions & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char head[4] = {};
  const ssize_t n = ::read(fd.Get(), head, sizeof head);
  if (n >= 4 && std::memcmp(head,
                            "\x7f"
                            "ELF",
                            4) == 0)
    return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

bool LaunchDownloadedFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Fail(error, "cannot examine " + path + ": " + std::strerror(errno));
  std::string file = path;
  if (IsProgramFile(path)) {
    // Execute wherever reading is allowed, as a freshly unpacked program.
    mode_t mode = st.st_mode & 07777;
    mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0)
      return Fail(error, "cannot make " + path + " executable: " + std::strerror(errno));
    char* argv[] = {file.data(), nullptr};
    return Spawn(file.c_str(), argv, false, error);
  }
  std::string opener = "xdg-open";
  char* argv[] = {opener.data(), file.data(), nullptr};
  return Spawn(opener.c_str(), argv, true, error);
}
