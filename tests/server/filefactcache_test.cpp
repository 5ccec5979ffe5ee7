#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/filedescriptor.h"
#include "server/protocol/file_fact_cache.h"
#include "tests/support/testutil.h"

namespace {

// The CRC of what the descriptor reads, and how many times a file was read.
struct CountingCrc {
  std::atomic<int> Reads{0};
  std::function<std::optional<int64_t>(int)> Fn() {
    return [this](int fd) -> std::optional<int64_t> {
      ++Reads;
      uLong crc = crc32(0, nullptr, 0);
      char buf[4096];
      off_t at = 0;
      for (;;) {
        const ssize_t got = ::pread(fd, buf, sizeof buf, at);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(got));
        at += got;
      }
      return static_cast<int64_t>(crc);
    };
  }
};

int64_t CrcOfText(const std::string& s) {
  return static_cast<int64_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TFileStamp StampOfPath(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FileStampOf(st);
}

std::optional<int64_t> AskCrc(const std::string& path, CountingCrc& crc) {
  const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.Valid()) << path;
  return FileFactThroughCache(TFileFact::Crc32, fd.Get(), crc.Fn());
}

void Write(const std::string& path, const std::string& content, int flags = O_TRUNC) {
  const TFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644));
  ASSERT_TRUE(fd.Valid());
  ASSERT_EQ(::write(fd.Get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
}

void SetModified(const std::string& path, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class FileFactCacheTest : public ::testing::Test {
 protected:
  // Kept at once, whatever the file's age: these tests change files right
  // after reading them.
  void SetUp() override { ClearFileFactCache(kFileFactEntries, std::chrono::nanoseconds(0)); }
  void TearDown() override { ClearFileFactCache(); }
  testutil::TempDir dir_;
};

}  // namespace

TEST_F(FileFactCacheTest, AChangedReplacedOrTruncatedFileIsNeverAnsweredFromTheCache) {
  const std::string original = "installer version 1, forty bytes long..";
  struct Case {
    const char* what;
    std::string after;  // the contents once changed
    // Changes the file at `path`; `old` is its modification time before.
    std::function<void(const std::string& path, const timespec& old)> change;
  };
  const std::string sameSize = "installer version 2, forty bytes long..";
  const Case cases[] = {
      {"rewritten in place with the same size, modification time put back", sameSize,
       [&](const std::string& path, const timespec& old) {
         Write(path, sameSize, 0);
         SetModified(path, old);
       }},
      {"replaced by a rename over it, same size and modification time", sameSize,
       [&](const std::string& path, const timespec& old) {
         const std::string next = path + ".new";
         Write(next, sameSize);
         SetModified(next, old);
         ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
       }},
      {"truncated", "installer",
       [](const std::string& path, const timespec&) { ASSERT_EQ(::truncate(path.c_str(), 9), 0); }},
      {"truncated to nothing and written back to the same size, time put back", sameSize,
       [&](const std::string& path, const timespec& old) {
         Write(path, "");
         Write(path, sameSize, O_APPEND);
         SetModified(path, old);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("setup" + std::to_string(++n) + ".exe", original);
    CountingCrc crc;
    EXPECT_EQ(AskCrc(path, crc), CrcOfText(original));
    EXPECT_EQ(AskCrc(path, crc), CrcOfText(original));
    EXPECT_EQ(crc.Reads, 1) << "the second answer comes from the cache";
    const TFileStamp kept = StampOfPath(path);
    ASSERT_EQ(CachedFileFact(TFileFact::Crc32, kept), CrcOfText(original));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A change within one tick of the file system's clock can leave the
    // change time as it was; change again until the kernel stamps a new one,
    // which it does within a tick (the settle time covers this case).
    for (int tries = 0; tries < 2000; ++tries) {
      c.change(path, st.st_mtim);
      if (!(StampOfPath(path) == kept)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(StampOfPath(path) == kept);

    EXPECT_EQ(AskCrc(path, crc), CrcOfText(c.after));
    EXPECT_EQ(crc.Reads, 2);
  }
}

TEST_F(FileFactCacheTest, AFileChangedWithinTheSettleTimeIsReadAgainEveryTime) {
  ClearFileFactCache(kFileFactEntries, std::chrono::hours(1));
  const std::string path = dir_.File("fresh.bin", "just written");
  CountingCrc crc;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AskCrc(path, crc), CrcOfText("just written"));
  EXPECT_EQ(crc.Reads, 3);
  EXPECT_EQ(CachedFileFact(TFileFact::Crc32, StampOfPath(path)), std::nullopt);
  // The same with the shipped settle time: a change right after a reading
  // with the size and modification time put back is seen, even where the
  // file system's clock gives both changes the same change time.
  ClearFileFactCache();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(AskCrc(path, crc), CrcOfText("just written"));
  Write(path, "JUST WRITTEN", 0);
  SetModified(path, st.st_mtim);
  EXPECT_EQ(AskCrc(path, crc), CrcOfText("JUST WRITTEN"));
}

TEST_F(FileFactCacheTest, SimultaneousFirstQuestionsReadTheFileOnce) {
  const std::string path = dir_.File("big.bin", std::string(100000, 'x'));
  CountingCrc crc;
  constexpr int kAskers = 8;
  std::atomic<int> arrived{0};
  const auto slowCrc = [&, inner = crc.Fn()](int fd) {
    // The reading lasts until every asker has come, and a moment more so
    // that the others find it under way.
    while (arrived < kAskers) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return inner(fd);
  };
  std::vector<std::optional<int64_t>> answers(kAskers);
  std::vector<std::thread> askers;
  for (int i = 0; i < kAskers; ++i) {
    askers.emplace_back([&, i] {
      const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ++arrived;
      answers[static_cast<size_t>(i)] = FileFactThroughCache(TFileFact::Crc32, fd.Get(), slowCrc);
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(crc.Reads, 1);
  for (const auto& a : answers) EXPECT_EQ(a, CrcOfText(std::string(100000, 'x')));
}

TEST_F(FileFactCacheTest, EntriesAreBoundedAndTheLeastRecentlyAskedGoesFirst) {
  ClearFileFactCache(3, std::chrono::nanoseconds(0));
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i)
    paths.push_back(dir_.File("f" + std::to_string(i), std::string(i + 1, 'a')));
  CountingCrc crc;
  for (int i = 0; i < 3; ++i) AskCrc(paths[static_cast<size_t>(i)], crc);
  AskCrc(paths[0], crc);  // f0 is now more recent than f1
  AskCrc(paths[3], crc);  // one too many: f1 goes
  EXPECT_EQ(crc.Reads, 4);
  const bool expected[] = {true, false, true, true};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(CachedFileFact(TFileFact::Crc32, StampOfPath(paths[i])).has_value(), expected[i]);
  }
}

TEST_F(FileFactCacheTest, FactsAreKeptApartAndAFailedReadingIsNotKept) {
  const std::string path = dir_.File("app.exe", "MZ...");
  const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int reads = 0;
  const auto failing = [&](int) -> std::optional<int64_t> {
    ++reads;
    return std::nullopt;
  };
  EXPECT_EQ(FileFactThroughCache(TFileFact::Build, fd.Get(), failing), std::nullopt);
  EXPECT_EQ(FileFactThroughCache(TFileFact::Build, fd.Get(), failing), std::nullopt);
  EXPECT_EQ(reads, 2);
  const auto build = [&](int) -> std::optional<int64_t> {
    ++reads;
    return 117;
  };
  EXPECT_EQ(FileFactThroughCache(TFileFact::Build, fd.Get(), build), 117);
  EXPECT_EQ(CachedFileFact(TFileFact::Build, StampOfPath(path)), 117);
  EXPECT_EQ(CachedFileFact(TFileFact::Crc32, StampOfPath(path)), std::nullopt);
  // Something that is not a regular file is read every time, never kept.
  const TFileDescriptor folder(::open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(FileFactThroughCache(TFileFact::Build, folder.Get(), build), 117);
  EXPECT_EQ(FileFactThroughCache(TFileFact::Build, folder.Get(), build), 117);
  EXPECT_EQ(reads, 5);
}
