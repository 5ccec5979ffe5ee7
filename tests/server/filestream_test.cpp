/*
 * Exercises the table of running transfers, the stream that reports into it and the text functions
 * that turn its entries into display lines. A stream's reads and reports carry its position into
 * the table under the stream's id, snapshots copy the entries out, and the line functions add
 * speed and time left. Some tests call the table directly, with made-up elapsed times, so that
 * speeds come out exact without waiting; others open real files in a temporary folder. The table
 * and the id counter are shared by the whole process, which is why the tests run inside a fixture
 * that scopes them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/formatsettings.h"
#include "server/protocol/transfer_stream.h"
#include "server/state/transfer_table.h"
#include "tests/server/server_tables_scope.h"
#include "tests/support/format_settings_guard.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/tarn_fstream_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Byte i is 'a' + i % 26, so a byte read back tells whether a read began at the right offset: at
  // 9000, 9000 % 26 is 4, which gives 'e'.
  std::string File(const std::string& name, size_t bytes) const {
    const std::string p = path_ + "/" + name;
    std::ofstream out(p, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>('a' + i % 26));
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TransferTest : public ::testing::Test {
 protected:
  // The members are constructed before SetUp runs, so the settings guard is already in place when
  // the defaults are set. The expected texts rely on those defaults, the decimal point above all.
  void SetUp() override { SetFormatSettings(TFormatSettings{}); }
  ServerTablesScope tables_;
  testutil::FormatSettingsGuard formats_;
};

}  // namespace

// The limits belong to the smaller unit: 120 is still seconds and 3600 still minutes. One second
// more changes the unit, and 121 / 60 = 2.02 shows as 2.0. Hours are the largest unit, so 90000 s
// stays 25.0 h.
TEST_F(TransferTest, SecondsTextChangesUnitAfterTwoMinutesAndAfterOneHour) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "0 s"},         {1, "1 s"},      {120, "120 s"},  {121, "2.0 min"},
               {3600, "60.0 min"}, {3601, "1.0 h"}, {5400, "1.5 h"}, {90000, "25.0 h"}};
  for (const auto& c : cases) EXPECT_EQ(SecondsText(c.seconds), c.text) << c.seconds;

  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  EXPECT_EQ(SecondsText(121), "2,0 min");
  EXPECT_EQ(SecondsText(3601), "1,0 h");
}

// The arguments are size, position and speed. Nothing or less than nothing left gives the dash,
// and so does a speed of zero, which could not be divided by.
TEST_F(TransferTest, TimeLeftIsADashWhenNothingIsLeftOrTheSpeedIsUnknown) {
  EXPECT_EQ(TimeLeftText(1000, 1000, 50), "-");  // last buffer read
  EXPECT_EQ(TimeLeftText(1000, 1200, 50), "-");  // file grew shorter
  EXPECT_EQ(TimeLeftText(1000, 0, 0), "-");
  EXPECT_EQ(TimeLeftText(1000, 0, 10), "100 s");
  EXPECT_EQ(TimeLeftText(1000, 0, 4), "4.2 min");   // 250 s
  EXPECT_EQ(TimeLeftText(1210, 0, 10), "2.0 min");  // 121 s, whole-number division
}

// Bytes and elapsed milliseconds go in, bytes per second come out: 1000 bytes in 3000 ms is 1000 *
// 1000 / 3000 = 333.
TEST_F(TransferTest, SpeedIsTheAverageSinceOpeningAndZeroWithoutElapsedTime) {
  EXPECT_EQ(TransferSpeed(123456, 0), 0);
  EXPECT_EQ(TransferSpeed(1000, 2000), 500);
  EXPECT_EQ(TransferSpeed(1000, 3000), 333);  // truncated
  EXPECT_EQ(TransferSpeed(0, 5000), 0);
}

TEST_F(TransferTest, LinesShowPositionSizeSpeedAndTimeLeft) {
  // The arguments are name, elapsed milliseconds, id, size and position. With zero elapsed the
  // speed is 0, and the time left is therefore a dash.
  UpdateTransfer("/srv/a/setup.exe", 0, 7, 1024, 0);
  UpdateTransfer("/srv/b/big.bin", 2000, 9, 3 << 20, 1 << 20);
  const auto items = TransferSnapshot();
  ASSERT_EQ(items.size(), 2u);
  // As of the last report.
  const std::vector<std::string> lines = TransferLines(items, items[1].Reported);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "/srv/a/setup.exe||0 Byte(s)||1.00 KB||0 Byte(s)/s||-||");
  // 1 MiB in 2 s: 512 KB/s, 2 MiB left: 4 s.
  EXPECT_EQ(lines[1], "/srv/b/big.bin||1.00 MB||3.00 MB||512.00 KB/s||4 s||");

  // The vector's old contents must be replaced, not added to: "stale" would make three lines, and
  // an empty table has to leave it empty.
  std::vector<std::string> now = {"stale"};
  GetTransferLines(now);
  EXPECT_EQ(now.size(), 2u);
  ClearTransferList();
  GetTransferLines(now);
  EXPECT_TRUE(now.empty());
}

// A slow client: the socket's buffer takes 4 MB at once, then the client
// reads 40 KB a second for 10 s, then stops reading.
TEST_F(TransferTest, SpeedFollowsWhatTheClientTakesAndFallsWhenItStalls) {
  constexpr int64_t kBurst = 4 << 20, kSize = 64 << 20;
  UpdateTransfer("slow.bin", 0, 1, kSize, 0);
  UpdateTransfer("slow.bin", 10, 1, kSize, kBurst);
  // Moves the clock instead of sleeping: the speed is asked for as if this many milliseconds had
  // passed since the last report.
  const auto at = [](uint32_t sinceLastReport) {
    const Tftptransferdata t = TransferSnapshot().at(0);
    const int64_t speed = WindowSpeed(t, t.Reported + sinceLastReport);
    return std::make_pair(speed, TimeLeftText(t.Size, t.Position, speed));
  };
  // Younger than the window: measured from the opening.
  EXPECT_EQ(at(990).first, kBurst);
  // Twenty reports, 500 ms and 20000 bytes apart, make 40000 bytes a second and push the opening
  // burst out of the window. The check after them bounds the samples an entry keeps by the
  // window's length, so a long download does not grow it.
  for (int k = 1; k <= 20; ++k) UpdateTransfer("slow.bin", 10 + 500 * k, 1, kSize, kBurst + 20000 * k);
  EXPECT_LE(TransferSnapshot().at(0).Recent.size(), 2 + kTransferSpeedWindowMs / 250);

  // 400000 is what the twenty reports added after the burst, leaving 62514560 bytes: 1562 s at
  // 40000 a second.
  const int64_t left = kSize - kBurst - 400000;
  const struct {
    uint32_t since;  // ms after the last report
    int64_t speed;
    std::string timeLeft;
  } cases[] = {
      {0, 40000, SecondsText(left / 40000)},
      {2500, 20000, SecondsText(left / 20000)},  // half the window without news
      {5000, 0, "-"},                            // a whole window without news
      {60000, 0, "-"},
  };
  // With a window of 5000 ms, a silence of 2500 leaves 100000 bytes inside it, and 100000 / 5 s =
  // 20000. After 5000 ms no progress is left in the window.
  for (const auto& c : cases) {
    const auto [speed, timeLeft] = at(c.since);
    EXPECT_EQ(speed, c.speed) << c.since;
    EXPECT_EQ(timeLeft, c.timeLeft) << c.since;
  }
  // The client reads again: the speed comes back with it.
  for (int k = 1; k <= 11; ++k)
    UpdateTransfer("slow.bin", 70010 + 500 * k, 1, kSize, kBurst + 400000 + 20000 * k);
  // Eleven reports make ten steps of 500 ms, just filling the window with 200000 bytes, so the
  // long stall before them no longer counts.
  EXPECT_EQ(at(0).first, 40000);
}

TEST_F(TransferTest, UpdateKeepsTheFileNameAndRemoveLooksAtTheIdOnly) {
  UpdateTransfer("first", 10, 1, 100, 10);
  UpdateTransfer("second", 10, 2, 200, 20);
  // Same id as "first": size, position and elapsed time are overwritten, the name stays.
  UpdateTransfer("renamed", 30, 1, 150, 90);
  UpdateTransfer("third", 10, 3, 300, 30);
  auto t = TransferSnapshot();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].Filename, "first");
  EXPECT_EQ(t[0].Size, 150);
  EXPECT_EQ(t[0].Position, 90);
  EXPECT_EQ(t[0].Elapsed, 30u);

  // Removes "second" despite the wrong name, since id 2 matches.
  RemoveTransfer("not the name", 0, 2, 0, 0);
  RemoveTransfer("first", 0, 99, 0, 0);  // no such id: nothing changes
  t = TransferSnapshot();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].Id, 1);
  EXPECT_EQ(t[1].Id, 3);  // later entries moved down
}

TEST_F(TransferTest, AnEntryIsBornAtTheFirstReportAndGoneAtDestruction) {
  TempDir dir;
  const std::string file = dir.File("data.bin", 10000);
  {
    auto s = TTransferStream::Open(file);
    ASSERT_NE(s, nullptr);
    // Opening alone makes no entry; the first read below does.
    EXPECT_TRUE(TransferSnapshot().empty());
    EXPECT_EQ(s->Size(), 10000);
    EXPECT_EQ(s->Position(), 0);

    char buf[4096];
    ASSERT_EQ(s->Read(buf, sizeof buf), 4096);
    EXPECT_EQ(buf[0], 'a');
    auto t = TransferSnapshot();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Id, s->Id());
    EXPECT_EQ(t[0].Filename, file);
    EXPECT_EQ(t[0].Size, 10000);
    EXPECT_EQ(t[0].Position, 4096);

    // The sendfile loop reports the position it reached.
    s->Report(9000);
    EXPECT_EQ(s->Position(), 9000);
    // Report also moved the place where the next read starts, so only the 1000 bytes from 9000 to
    // the end remain.
    ASSERT_EQ(s->Read(buf, sizeof buf), 1000);
    EXPECT_EQ(buf[0], static_cast<char>('a' + 9000 % 26));
    // A read at the end still reports.
    ASSERT_EQ(s->Read(buf, sizeof buf), 0);
    t = TransferSnapshot();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Position, 10000);
  }
  EXPECT_TRUE(TransferSnapshot().empty());
}

TEST_F(TransferTest, AStreamDestroyedBeforeItsFirstReportLeavesTheTableAlone) {
  TempDir dir;
  const std::string file = dir.File("x", 10);
  // An entry no stream owns. Destroying a stream that has not reported must not remove it.
  UpdateTransfer("other", 5, -5, 1, 1);
  TTransferStream::Open(file).reset();
  ASSERT_EQ(TransferSnapshot().size(), 1u);
  EXPECT_EQ(TransferSnapshot()[0].Filename, "other");
}

// A download the socket took whole at its first send is over before anyone
// could watch it: it shows nowhere and takes no id; one that had to wait
// shows from that report on.
TEST_F(TransferTest, AStreamReportedDoneAtOnceNeverShows) {
  TempDir dir;
  const std::string file = dir.File("small", 100);
  // A known starting id makes a wasted draw visible: had the first stream taken 7, the second
  // would get a later one.
  SetNextTransferId(7);
  {
    auto s = TTransferStream::Open(file);
    ASSERT_NE(s, nullptr);
    s->Report(100);
    EXPECT_TRUE(TransferSnapshot().empty());
  }
  auto waited = TTransferStream::Open(file);
  // A position short of the size is what makes the entry. Once shown, it stays after the last byte
  // is reported, until the stream is destroyed.
  waited->Report(0);
  ASSERT_EQ(TransferSnapshot().size(), 1u);
  EXPECT_EQ(waited->Id(), 7) << "the stream that never showed drew no id";
  waited->Report(100);
  EXPECT_EQ(TransferSnapshot()[0].Position, 100);
  waited.reset();
  EXPECT_TRUE(TransferSnapshot().empty());
}

TEST_F(TransferTest, AFileThatCannotBeOpenedGivesNoStreamAndNoEntry) {
  TempDir dir;
  EXPECT_EQ(TTransferStream::Open(dir.path() + "/missing"), nullptr);
  EXPECT_TRUE(TransferSnapshot().empty());
}

TEST_F(TransferTest, WritingThroughTheReadOnlyStreamFailsButStillReports) {
  TempDir dir;
  auto s = TTransferStream::Open(dir.File("ro", 5));
  ASSERT_NE(s, nullptr);
  // The failed write leaves the position at 0 but still makes the entry, as a read would.
  EXPECT_LT(s->Write("zz", 2), 0);
  EXPECT_EQ(s->Position(), 0);
  ASSERT_EQ(TransferSnapshot().size(), 1u);
  EXPECT_EQ(TransferSnapshot()[0].Size, 5);
}

TEST_F(TransferTest, TwoDownloadsOfOneFileShowAsTwoLines) {
  TempDir dir;
  const std::string file = dir.File("same.exe", 100);
  auto a = TTransferStream::Open(file);
  auto b = TTransferStream::Open(file);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Id(), b->Id());
  a->Report(10);
  b->Report(20);
  std::vector<std::string> lines;
  GetTransferLines(lines);
  ASSERT_EQ(lines.size(), 2u);
  // Compares only the start of the line, because the speed and time left that follow depend on how
  // fast the test runs.
  EXPECT_EQ(lines[0].rfind(file + "||10 Byte(s)||100 Byte(s)||", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(file + "||20 Byte(s)||100 Byte(s)||", 0), 0u) << lines[1];
  a.reset();
  ASSERT_EQ(TransferSnapshot().size(), 1u);
  EXPECT_EQ(TransferSnapshot()[0].Id, b->Id());
}

TEST_F(TransferTest, IdsWrapAndSkipTheIdsOfLiveStreams) {
  TempDir dir;
  const std::string file = dir.File("f", 1);
  SetNextTransferId(2147483646);
  auto last = TTransferStream::Open(file);
  auto zero = TTransferStream::Open(file);
  ASSERT_TRUE(last && zero);
  // Ids are drawn when first needed, here by Id(), so the order of these two checks decides which
  // stream gets which. The id after 2147483646 is 0, not 2147483647.
  EXPECT_EQ(last->Id(), 2147483646);
  EXPECT_EQ(zero->Id(), 0);

  // Coming round again, the ids still held are skipped.
  SetNextTransferId(2147483646);
  auto next = TTransferStream::Open(file);
  ASSERT_NE(next, nullptr);
  // 2147483646 is held by the first stream and 0 by the second, so the draw moves on to 1.
  EXPECT_EQ(next->Id(), 1);

  // A released id may be drawn again.
  zero.reset();
  SetNextTransferId(0);
  auto again = TTransferStream::Open(file);
  // Were 0 still held, the draw would also pass 1, which is in use, and give 2.
  EXPECT_EQ(again->Id(), 0);
}

TEST_F(TransferTest, ManyStreamsReportingAtOnceKeepOneEntryEach) {
  TempDir dir;
  const std::string file = dir.File("shared", 1 << 16);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int32_t> ids(kThreads);
  std::atomic<bool> stop{false};
  // Formats the table over and over while the streams change it, so that readers and writers
  // overlap.
  std::thread reader([&] {
    std::vector<std::string> lines;
    while (!stop) GetTransferLines(lines);
  });
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      auto s = TTransferStream::Open(file);
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
      ids[k] = s->Id();
      for (int64_t pos = 0; pos <= (1 << 16); pos += 512) s->Report(pos);
    });
  for (auto& t : threads) t.join();
  // Set only after the writers are joined, to keep the reader busy throughout, and before joining
  // the reader, whose loop would otherwise not end.
  stop = true;
  reader.join();
  EXPECT_TRUE(TransferSnapshot().empty());
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), static_cast<size_t>(kThreads));
}
