/*
 * Path and descriptor queries share one conversion from stat data, a failed call giving a default
 * TPathInfo; the rest builds path strings.
 */
#include "platform/fileinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace {

TPathInfo InfoOf(const struct stat& st) {
  TPathInfo info;
  info.Exists = true;
  info.Directory = S_ISDIR(st.st_mode);
  info.Regular = S_ISREG(st.st_mode);
  info.Size = static_cast<int64_t>(st.st_size);
  // The mask drops the file type bits: 0100644 becomes 0644.
  info.Permissions = st.st_mode & 07777;
  return info;
}

}  // namespace

TPathInfo PathInfo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return TPathInfo();
  return InfoOf(st);
}

TPathInfo HandleInfo(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return TPathInfo();
  return InfoOf(st);
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the length must come from n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string FullPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  // Works on the text alone: "/a/link/.." becomes "/a/" wherever the link leads.
  return ec ? path : p.lexically_normal().string();
}
