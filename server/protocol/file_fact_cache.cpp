/*
 * Answers questions about a file from memory while its stamp stays the same, and otherwise runs
 * the caller's compute, shared by callers who ask meanwhile. FileFactThroughCache stamps the
 * descriptor, then finds a kept answer, joins a reading under way or registers its own. Afterwards
 * it stamps again to decide whether to keep the value, and wakes the waiters. One mutex guards the
 * tables and bounds, but is not held while computing or waiting.
 */
#include "server/protocol/file_fact_cache.h"

#include <time.h>

#include <future>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

using Guard = std::lock_guard<std::mutex>;
using TAnswer = std::optional<int64_t>;

struct TKey {
  TFileStamp Stamp;
  TFileFact Fact;
  friend bool operator==(const TKey&, const TKey&) = default;
};

struct TKeyHash {
  size_t operator()(const TKey& k) const {
    // The inode and the change time tell files apart well; the rest only
    // decides equality.
    uint64_t h = k.Stamp.Inode * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.Stamp.ChangedNs) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= k.Stamp.Device + static_cast<uint64_t>(k.Fact) + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

struct TFileFactCache {
  std::mutex Lock;
  // Most recently asked first.
  std::list<std::pair<TKey, int64_t>> Recent;
  // Holds the same keys as Recent, each pointing at its list node; both must change together.
  std::unordered_map<TKey, std::list<std::pair<TKey, int64_t>>::iterator, TKeyHash> Entries;
  // Readings under way; later callers for the same key wait on them.
  std::unordered_map<TKey, std::shared_future<TAnswer>, TKeyHash> Readings;
  size_t Capacity = kFileFactEntries;
  std::chrono::nanoseconds SettleTime = kFileFactSettleTime;
};

TFileFactCache Cache;

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The caller holds the lock.
void Keep(const TKey& key, int64_t value) {
  // With a capacity of 0 the loop below would reach back() on an empty list.
  if (Cache.Capacity == 0 || Cache.Entries.count(key) != 0) return;
  while (Cache.Entries.size() >= Cache.Capacity) {
    // The map goes first, as the key is read from the list node that pop_back destroys.
    Cache.Entries.erase(Cache.Recent.back().first);
    Cache.Recent.pop_back();
  }
  Cache.Recent.emplace_front(key, value);
  Cache.Entries.emplace(key, Cache.Recent.begin());
}

// The caller holds the lock.
TAnswer Find(const TKey& key) {
  const auto it = Cache.Entries.find(key);
  if (it == Cache.Entries.end()) return std::nullopt;
  // Splicing moves the node without invalidating the iterator stored in the map.
  Cache.Recent.splice(Cache.Recent.begin(), Cache.Recent, it->second);
  return it->second->second;
}

}  // namespace

TFileStamp FileStampOf(const struct stat& st) {
  TFileStamp s;
  s.Device = static_cast<uint64_t>(st.st_dev);
  s.Inode = static_cast<uint64_t>(st.st_ino);
  s.Size = static_cast<int64_t>(st.st_size);
  s.ModifiedNs = Nanoseconds(st.st_mtim);
  s.ChangedNs = Nanoseconds(st.st_ctim);
  return s;
}

bool FileStampOf(int fd, TFileStamp& stamp) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp = FileStampOf(st);
  return true;
}

std::optional<int64_t> CachedFileFact(TFileFact fact, const TFileStamp& stamp) {
  Guard hold(Cache.Lock);
  return Find(TKey{stamp, fact});
}

std::optional<int64_t> FileFactThroughCache(
    TFileFact fact, int fd, const std::function<std::optional<int64_t>(int fd)>& compute) {
  TFileStamp before;
  if (!FileStampOf(fd, before)) return compute(fd);
  const TKey key{before, fact};

  std::promise<TAnswer> reading;
  std::chrono::nanoseconds settleTime{0};
  {
    std::shared_future<TAnswer> other;
    {
      Guard hold(Cache.Lock);
      // Looking up and registering share one lock, so two callers cannot both start a reading for
      // the same key.
      if (TAnswer kept = Find(key)) return kept;
      const auto it = Cache.Readings.find(key);
      if (it != Cache.Readings.end()) {
        other = it->second;
      } else {
        Cache.Readings.emplace(key, reading.get_future().share());
        settleTime = Cache.SettleTime;
      }
    }
    // Waits without the lock, which the reading thread needs to finish. An exception from its
    // compute is rethrown here too.
    if (other.valid()) return other.get();
  }

  timespec started{};
  ::clock_gettime(CLOCK_REALTIME, &started);
  TAnswer value;
  try {
    value = compute(fd);
  } catch (...) {
    {
      Guard hold(Cache.Lock);
      Cache.Readings.erase(key);
    }
    reading.set_exception(std::current_exception());
    throw;
  }
  // Kept only when the bytes read are those of the stamp: the file did not
  // change under the reading, and it was not changed so recently that a
  // further change could carry the same change time.
  TFileStamp after;
  const bool unchanged = FileStampOf(fd, after) && after == before;
  // With a settle time of 2 s, a file changed at 10 s is kept if the reading started after 12 s,
  // not at 12 s exactly.
  const bool settled = before.ChangedNs + settleTime.count() < Nanoseconds(started);
  {
    Guard hold(Cache.Lock);
    // Removed and kept under one lock, so no caller finds neither the reading nor a value that is
    // kept.
    Cache.Readings.erase(key);
    if (value && unchanged && settled) Keep(key, *value);
  }
  reading.set_value(value);
  return value;
}

void ClearFileFactCache(size_t entries, std::chrono::nanoseconds settleTime) {
  Guard hold(Cache.Lock);
  // Readings stay, since their threads still remove them; one under way may add its entry after
  // this.
  Cache.Entries.clear();
  Cache.Recent.clear();
  Cache.Capacity = entries;
  Cache.SettleTime = settleTime;
}
