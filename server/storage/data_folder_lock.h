// Data folder lock (main window start-up, without a window): one process at
// a time per data folder. A running server writes its files at exit, so a
// second server or a header command on the same folder would have its work
// overwritten. The lock is an flock(2) on a small file in the folder,
// released by the kernel however the process ends.
//
// One thread at a time per lock object; the lock itself belongs to the
// process.
#pragma once

#include <string>

#include "platform/filedescriptor.h"

class TDataFolderLock {
 public:
  TDataFolderLock() = default;
  ~TDataFolderLock();
  TDataFolderLock(const TDataFolderLock&) = delete;
  TDataFolderLock& operator=(const TDataFolderLock&) = delete;

  // Takes the lock without waiting. False, with a message for the operator
  // in `error`, when another process holds it or the folder is unusable.
  bool Acquire(const std::string& folder, std::string* error);
  void Release();
  // False when the lock file this process holds is no longer the folder's
  // (the folder or the file was removed or replaced): another process could
  // then take the folder.
  bool Intact() const;

 private:
  TFileDescriptor FHandle;
  std::string FPath;
};

// Makes the folder (and its parents) when missing. False with a message when
// it cannot be made or is not a folder.
bool EnsureFolder(const std::string& folder, std::string* error);
