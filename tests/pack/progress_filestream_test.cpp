// The progress file stream: counters, expected size, progress and finish
// events, the rate limit and its pause, ids.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pack/Vela_filestream.h"
#include "tests/support/testutil.h"

namespace {

struct TProgressCall {
  std::string FileName;
  std::string Id;
  int64_t Done;
  int64_t Expected;
};

// Records the pauses of the rate limit instead of sleeping.
class TWatchedStream : public TVela_filestream {
 public:
  using TVela_filestream::TVela_filestream;
  std::vector<uint32_t> Pauses;

 protected:
  void Pause(uint32_t ms) override { Pauses.push_back(ms); }
};

TEST(ProgressFileStream, ExpectedSizeComesFromTheFileWhenNegative) {
  testutil::TempDir dir;
  const std::string existing = dir.File("old.bin", std::string(1234, 'x'));
  struct Case {
    std::string Path;
    uint32_t Mode;
    int64_t Given;
    int64_t Expected;
  } cases[] = {
      {dir.Path() + "/new.bin", fmCreate, -1, 0},  // a new file is empty
      {existing, fmOpenRead, -1, 1234},            // an existing one has a size
      {existing, fmOpenRead, 99, 99},              // a given size stands
      {dir.Path() + "/new2.bin", fmCreate, 5000, 5000},
  };
  for (const auto& c : cases) {
    std::vector<TProgressCall> calls;
    TVela_filestream s(c.Path, c.Mode, 0, c.Given);
    ASSERT_TRUE(s.IsOpen()) << c.Path << ": " << s.LastError();
    EXPECT_EQ(s.Expected(), c.Expected) << c.Path;
    s.FOnProgress = [&](const std::string& f, const std::string& id, int64_t done, int64_t exp) {
      calls.push_back({f, id, done, exp});
    };
    char buf[100] = {};
    if (c.Mode == fmCreate)
      s.Write(buf, sizeof buf);
    else
      s.Read(buf, sizeof buf);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Expected, c.Expected) << c.Path;
    EXPECT_EQ(calls[0].FileName, c.Path);
    EXPECT_EQ(calls[0].Id, s.Id());
  }
}

TEST(ProgressFileStream, EveryReadAndWriteReportsItsRunningCount) {
  testutil::TempDir dir;
  const std::string path = dir.Path() + "/f.bin";
  std::vector<int64_t> done;
  {
    // The form with rights, as the updater creates its target: rights 16
    // leave the create mode as it is.
    TVela_filestream w(path, fmCreate, fmShareExclusive, 0, -1);
    ASSERT_TRUE(w.IsOpen());
    w.FOnProgress = [&](const std::string&, const std::string&, int64_t d, int64_t) {
      done.push_back(d);
    };
    EXPECT_EQ(w.Write("abc", 3), 3);
    EXPECT_EQ(w.Write("", 0), 0);  // nothing moved, still reported
    EXPECT_EQ(w.Write("defgh", 5), 5);
    EXPECT_EQ(w.BytesWritten(), 8);
    EXPECT_EQ(w.BytesRead(), 0);
  }
  EXPECT_EQ(done, (std::vector<int64_t>{3, 3, 8}));
  EXPECT_EQ(testutil::ReadAll(path), "abcdefgh");

  done.clear();
  TVela_filestream r(path, fmOpenRead, 0, -1);
  r.FOnProgress = [&](const std::string&, const std::string&, int64_t d, int64_t) {
    done.push_back(d);
  };
  char buf[5];
  EXPECT_EQ(r.Read(buf, 5), 5);
  EXPECT_EQ(r.Read(buf, 5), 3);
  EXPECT_EQ(r.Read(buf, 5), 0);  // at the end: reported, unchanged
  EXPECT_EQ(done, (std::vector<int64_t>{5, 8, 8}));
  EXPECT_EQ(r.BytesRead(), 8);
}

TEST(ProgressFileStream, FinishEventAtDestructionWithTheFinalFacts) {
  testutil::TempDir dir;
  const std::string path = dir.Path() + "/f.bin";
  std::string id, reportedId, reportedName;
  int64_t position = -2, size = -2, read = -2, written = -2;
  double elapsed = -1;
  {
    TVela_filestream s(path, fmCreate, 0, 10, id);
    EXPECT_EQ(id, s.Id());
    s.FOnFinish = [&](const std::string& f, const std::string& i, int64_t p, int64_t sz, int64_t r,
                      int64_t w, double ms) {
      reportedName = f;
      reportedId = i;
      position = p;
      size = sz;
      read = r;
      written = w;
      elapsed = ms;
    };
    s.Write("0123456789", 10);
    s.Seek(4, TSeekOrigin::soBeginning);
    char buf[2];
    s.Read(buf, 2);
    EXPECT_EQ(elapsed, -1) << "raised before destruction";
  }
  EXPECT_EQ(reportedName, path);
  EXPECT_EQ(reportedId, id);
  EXPECT_EQ(position, 6);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(read, 2);
  EXPECT_EQ(written, 10);
  EXPECT_GE(elapsed, 0);
}

TEST(ProgressFileStream, RateLimitPausesForTheRestOfTheAllowedTime) {
  testutil::TempDir dir;
  const std::string block(5000, 'z');
  struct Case {
    uint32_t Limit;
    int64_t Bytes;
    uint32_t AtLeast;  // the pause, less what the write itself may take
    uint32_t AtMost;
  } cases[] = {
      {10000, 5000, 400, 500},  // half a second's worth
      {0, 5000, 0, 0},          // no limit: never a pause
      {10000, 0, 0, 0},         // nothing moved: no pause
  };
  for (const auto& c : cases) {
    TWatchedStream s(dir.Path() + "/limited.bin", fmCreate, c.Limit, -1);
    s.Write(block.data(), c.Bytes);
    if (c.AtMost == 0) {
      EXPECT_TRUE(s.Pauses.empty()) << "limit " << c.Limit << ", " << c.Bytes << " bytes";
    } else {
      ASSERT_EQ(s.Pauses.size(), 1u);
      EXPECT_GE(s.Pauses[0], c.AtLeast);
      EXPECT_LE(s.Pauses[0], c.AtMost);
    }
  }

  // A large block at a low limit: 64-bit arithmetic, so 8 MB at 1 MB/s asks
  // for about 8 s (32-bit arithmetic would wrap to a fraction of that).
  const std::string big(8'000'000, 'b');
  TWatchedStream s(dir.Path() + "/big.bin", fmCreate, 1'000'000, -1);
  s.Write(big.data(), static_cast<int64_t>(big.size()));
  ASSERT_EQ(s.Pauses.size(), 1u);
  EXPECT_GT(s.Pauses[0], 7000u);
  EXPECT_LE(s.Pauses[0], 8000u);
}

TEST(ProgressFileStream, RateLimitReallySleeps) {
  testutil::TempDir dir;
  const std::string block(5000, 'z');
  TVela_filestream s(dir.Path() + "/slow.bin", fmCreate, 10000, -1);
  const auto t0 = std::chrono::steady_clock::now();
  s.Write(block.data(), 5000);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Write and pause together take at least the allowed 500 ms (less one
  // tick of rounding); no upper bound, the machine may be busy.
  EXPECT_GE(took, std::chrono::milliseconds(495));
}

TEST(ProgressFileStream, IdsDifferBetweenStreams) {
  testutil::TempDir dir;
  std::set<std::string> ids;
  std::vector<std::unique_ptr<TVela_filestream>> live;
  for (int i = 0; i < 200; ++i) {
    live.push_back(std::make_unique<TVela_filestream>(dir.Path() + "/f" + std::to_string(i % 3),
                                                      fmCreate, 0, -1));
    const std::string& id = live.back()->Id();
    EXPECT_TRUE(testutil::Shaped(id, std::string(id.size(), '#'))) << id;
    EXPECT_LE(std::stoll(id), 2147483646);
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " drawn twice";
  }
}

TEST(ProgressFileStream, AFileThatCannotBeOpenedMovesNothing) {
  testutil::TempDir dir;
  int reports = 0;
  TVela_filestream s(dir.Path() + "/no/such/folder/f.bin", fmCreate, 0, -1);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.LastError().empty());
  s.FOnProgress = [&](const std::string&, const std::string&, int64_t, int64_t) { ++reports; };
  EXPECT_EQ(s.Write("abc", 3), 0);
  EXPECT_EQ(s.BytesWritten(), 0);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(s.Size(), -1);
}

}  // namespace
