// Replacing a whole file so that a crash or a full disk never leaves half of
// it: the new contents go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the old file.
#pragma once

#include <sys/types.h>

#include <string>

// Writes `data` as the new contents of `path`. An existing file keeps its
// permission bits (and, where allowed, its owner); a new file gets
// `newFileMode`. A symbolic link is followed and its target replaced.
// False, with errno set and the old file untouched, on any failure.
bool ReplaceFileContents(const std::string& path, const std::string& data,
                         mode_t newFileMode = 0644);

// Writes all `count` bytes, resuming after short writes and interrupts.
bool WriteAll(int fd, const void* data, size_t count);

// Reads a whole regular file. False when it cannot be opened or read, or is
// not a regular file (a FIFO or a device); never waits for a writer.
bool ReadFileContents(const std::string& path, std::string& data);
