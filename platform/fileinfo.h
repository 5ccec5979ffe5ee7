// File facts through stat(2), following symbolic links: whether a path
// exists and what it is. One call each, no caching: sessions ask these on
// every request, and the answer must be the file system's of this moment.
//
// Any thread: each function is one system call on its arguments.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct TPathInfo {
  bool Exists = false;
  bool Directory = false;
  bool Regular = false;  // a regular file (not a folder, device, FIFO or socket)
  int64_t Size = 0;
  mode_t Permissions = 0;  // the permission bits (07777)
};

// One stat(2) of the path; Exists is false when it fails (missing, a
// dangling link, no permission to look).
TPathInfo PathInfo(const std::string& path);
// The same for an open descriptor (fstat); Exists is false when it fails.
TPathInfo HandleInfo(int fd);

inline bool PathExists(const std::string& path) {
  return PathInfo(path).Exists;
}
inline bool IsDirectory(const std::string& path) {
  return PathInfo(path).Directory;
}
inline bool IsRegularFile(const std::string& path) {
  return PathInfo(path).Regular;
}

// The running program's own file (from /proc/self/exe); empty when it
// cannot be read.
std::string ExecutablePath();

// The path made absolute against the working folder and normalized ("." and
// ".." steps taken out), so it means the same wherever it is used later;
// the path as it is when that cannot be done (an empty one stays empty).
// Looks at no file.
std::string FullPath(const std::string& path);
