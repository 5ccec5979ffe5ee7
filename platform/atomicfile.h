// Replacing a whole file so that a crash or a full disk never leaves half of
// it: the new contents go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the old file.
//
// Any thread; each replacement has a temporary file of its own. Two writers
// of the same file at once leave whole contents, the last rename's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/filedescriptor.h"

// Writes `data` as the new contents of `path`. An existing file keeps its
// permission bits (and, where allowed, its owner); a new file gets
// `newFileMode`. A symbolic link is followed and its target replaced.
// False, with the system's reason ("No space left on device") in `error`
// and the old file untouched, on any failure; the caller, who knows what
// the file is, makes the message.
bool ReplaceFileContents(const std::string& path, const std::string& data,
                         mode_t newFileMode = 0644, std::string* error = nullptr);

// The same for a file that holds secrets: the new file is readable by its
// writer only (0600, owned by the writer) whatever stood under the name
// before, and a symbolic link at the name is replaced, never followed.
bool ReplacePrivateFile(const std::string& path, const std::string& data,
                        std::string* error = nullptr);

// Gives `from` the name `to` unless that name is taken (false with errno
// EEXIST then); file systems without RENAME_NOREPLACE go through a hard
// link, which fails on a taken name too.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Moves a file that failed to load out of the way of every later save, to
// "<path>.damaged-<yyyymmdd-hhmmss>" ("-2", "-3", ... added when that is
// taken), so it is kept for the operator to look at. False, with errno,
// when it cannot be moved; `movedTo` gets the new name.
bool MoveAsideDamaged(const std::string& path, std::string* movedTo);

// Writes all `count` bytes, resuming after short writes and interrupts.
bool WriteAll(int fd, const void* data, size_t count);

// Reads a whole regular file. False, with the system's reason in `error`
// and `data` empty, when it cannot be opened or read, or is not a regular
// file (a FIFO or a device); never waits for a writer. errno keeps the
// reason's code, so a reader can tell a missing file (ENOENT) from one it
// may not read.
bool ReadFileContents(const std::string& path, std::string& data, std::string* error = nullptr);
// The same for a file open for reading, from its first byte: false unless it
// is a regular file that reads to its end.
bool ReadOpenFile(int fd, std::string& data, std::string* error = nullptr);

// A file written piece by piece that appears under its name only when it is
// complete: the pieces go to a new file beside it, which Commit() flushes
// and renames over the name. Until then, and for good when the writer is
// abandoned or destroyed uncommitted, whatever had the name stays as it was
// and nothing else is left behind. A symbolic link is followed and its
// target replaced. Pieces that are all zero bytes are skipped over as holes
// (the file reads the same), so a large sparse download stays sparse.
class TReplacingFile {
 public:
  TReplacingFile() = default;
  ~TReplacingFile() { Abandon(); }
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // Creates the new file beside `path` (".<name>.<8 hex digits>.part"),
  // locked (flock) while this writer has it open. An existing file's
  // permission bits are kept; a new one gets `newFileMode` less the umask.
  // False, with Error(), when the folder cannot take it or `path` is not a
  // file name.
  bool Open(const std::string& path, mode_t newFileMode = 0666);
  bool Write(const void* data, size_t count);
  // Flushes the file to disk under its temporary name, at its full length,
  // so it can be checked there before Commit().
  bool Flush();
  // Flushes the file to disk and puts it in place.
  bool Commit();
  // Removes the unfinished file; the name keeps what it had.
  void Abandon();

  bool IsOpen() const { return FFd.Valid(); }
  int64_t Written() const { return FWritten; }
  // The name the file is written under until Commit().
  const std::string& TemporaryPath() const { return FTemp; }
  const std::string& Error() const { return FError; }

 private:
  bool Fail(const std::string& what);

  TFileDescriptor FFd;
  std::string FTarget;
  std::string FTemp;
  std::string FError;
  int64_t FWritten = 0;
  bool FHasExisting = false;
  mode_t FExistingMode = 0;
};

// Removes what the writers above left beside `path` when they were killed
// before they finished: its ".<name>.XXXXXX" (ReplaceFileContents,
// ReplacePrivateFile) and ".<name>.<8 hex digits>.part" (TReplacingFile)
// files that no running writer holds. Only plain files; returns how many
// went.
int RemoveUnfinishedFiles(const std::string& path);
