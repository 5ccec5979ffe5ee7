// File fact cache (unit umain, requests): answers about a whole file that
// cost a read of the file (its CRC-32, its build number), kept for as long as
// the file stays exactly as it was. Thousands of clients ask the same few
// questions about the same big installers; each answer is read once.
//
// One process-wide table; the table and its lock live in file_fact_cache.cpp.
// Every operation may be called from any thread. CachedFileFact never reads
// a file and may be called on an I/O thread; FileFactThroughCache may read
// a whole file (or wait for another thread reading it) and belongs on the
// pool for blocking work.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// One version of one file. A file that was changed, replaced or truncated
// differs in at least one of these, even when its size and modification time
// were put back afterwards: any change of a file sets its change time, which
// no caller can set back.
struct TFileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;  // nanoseconds since the epoch
  int64_t ChangedNs = 0;
  friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
};

TFileStamp FileStampOf(const struct stat& st);
// False when `fd` cannot be examined or is not a regular file.
bool FileStampOf(int fd, TFileStamp& stamp);

enum class TFileFact : uint8_t { Crc32, Build };

// Entries kept at most; the least recently asked one goes first.
inline constexpr size_t kFileFactEntries = 4096;
// A file changed this recently is answered but not kept: a file system
// stamps its change time from a coarse clock (a tick, or a whole second on
// some), so a second change within the same tick could leave the stamp as it
// was.
inline constexpr std::chrono::nanoseconds kFileFactSettleTime = std::chrono::seconds(2);

// The kept answer for that version of the file, or nothing. Reads no file.
std::optional<int64_t> CachedFileFact(TFileFact fact, const TFileStamp& stamp);

// The answer for the regular file open as `fd`: the kept one, or else
// `compute(fd)`, which is kept when the file did not change while it was
// read. Callers asking for the same version of a file while it is being
// read wait for that one reading instead of starting their own. `compute`
// gives nothing when the file could not be read; nothing is kept then.
std::optional<int64_t> FileFactThroughCache(
    TFileFact fact, int fd, const std::function<std::optional<int64_t>(int fd)>& compute);

// Forgets every entry; with arguments, also sets the bounds (for tests).
void ClearFileFactCache(size_t entries = kFileFactEntries,
                        std::chrono::nanoseconds settleTime = kFileFactSettleTime);
