/*
 * Checks the connection and byte counters, the online-time figures and the text file that carries
 * them from one run to the next. The statistics are reached through free functions and outlive a
 * single test, so the fixture resets them and installs a hand-driven clock before each test body
 * runs. Times are counted in days, and nothing waits: a test moves the clock, calls the statistics
 * functions and compares the getters or the bytes on disk. The load tests depend on line order,
 * because a load that fails part way keeps what it has already read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/formatsettings.h"
#include "server/state/statistics.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

// One minute as a fraction of a day, the unit of the clock and of the online total: 90 minutes are
// 90 / 1440 = 0.0625.
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kT0 = 45000.25;  // 2023-03-15 06:00

class StatisticsTest : public ::testing::Test {
 protected:
  // The clock goes in before the reset, so that the reset time is exactly kT0. The default format
  // settings fix the decimal separator, which both save and load follow.
  void SetUp() override {
    dir_ = temp_.Path();
    SetFormatSettings(TFormatSettings{});
    now_ = kT0;
    SetStatisticsClock([this] { return now_; });
    InitStatistics();
    ResetStatistics(true);
  }
  // An open online period is closed while the clock still works. The clock is then taken out
  // because its lambda holds this fixture's pointer, which dangles once the test object is gone.
  void TearDown() override {
    SetOnline(false);
    SetStatisticsClock(nullptr);
  }
  std::string StatFile() const { return dir_ + "/Tarnhold.Stat"; }
  // Binary mode keeps the \r\n line ends, so comparisons cover the exact bytes.
  std::string ReadStatFile() const {
    std::ifstream in(StatFile(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteStatFile(const std::string& text) const {
    std::ofstream(StatFile(), std::ios::binary) << text;
  }
  void Advance(double minutes) { now_ += minutes * kMinute; }

  testutil::TempDir temp_;
  std::string dir_;
  testutil::FormatSettingsGuard formats_;
  double now_ = kT0;
};

// The values differ from those a reset leaves (zero counters, reset time kT0), so a test can tell
// a loaded field from one that was kept. started=0 means that no online period was open.
const char* const kFullFile =
    "connections=12\r\nsessions=3\r\nbytesread=4\r\nbyteswritten=5000\r\n"
    "reset=44000.5\r\nstarted=0\r\ntotalonline=0.125\r\nonlinestarted=44000.5\r\n"
    "lastsaved=45000\r\n";

}  // namespace

TEST_F(StatisticsTest, CountersCountRunAndTotalAndNeverWrap) {
  AddConnection();
  AddConnection();
  AddBytesWritten(1000);
  EXPECT_EQ(GetRunConnections(), 2);
  EXPECT_EQ(GetTotalConnections(), 2);
  EXPECT_EQ(GetRunBytesWritten(), 1000);
  EXPECT_EQ(GetTotalBytesWritten(), 1000);

  ResetStatistics(false);
  EXPECT_EQ(GetTotalConnections(), 0);
  EXPECT_EQ(GetRunConnections(), 2);  // this run is never reset
  EXPECT_EQ(GetResetTime(), kT0);

  const int64_t max = std::numeric_limits<int64_t>::max();
  AddBytesWritten(max - 1001);  // run: max - 1, total: max - 1001
  EXPECT_EQ(GetRunBytesWritten(), max - 1);
  // Run and total are checked separately. The run count has no room for another 1000 and drops the
  // whole amount, while the total goes from max - 1001 to max - 1.
  AddBytesWritten(1000);  // run would reach 2^63 - 1: not applied
  EXPECT_EQ(GetRunBytesWritten(), max - 1);
  EXPECT_EQ(GetTotalBytesWritten(), max - 1);
  // Now the total has no room either: the 5 is dropped whole and the count is not raised to max.
  AddBytesWritten(5);
  EXPECT_EQ(GetTotalBytesWritten(), max - 1);
}

TEST_F(StatisticsTest, SaveWritesNineLinesInTheGeneralNumberForm) {
  // A span of three seconds and a 15-digit date-time.
  WriteStatFile(
      "connections=0\r\nsessions=-7\r\nbytesread=0\r\nbyteswritten=123456789012\r\n"
      "reset=45000.25\r\nstarted=0\r\ntotalonline=3.47222222222222E-5\r\n"
      "onlinestarted=45000.25\r\nlastsaved=1\r\n");
  ASSERT_TRUE(LoadStatistics(dir_));
  AddConnection();
  // Fifteen significant digits, which the file must give back unchanged. The save stamps this time
  // over the lastsaved=1 that was loaded.
  now_ = 39783.5876543019;
  ASSERT_TRUE(SaveStatistics(dir_));
  EXPECT_EQ(ReadStatFile(),
            "connections=1\r\nsessions=-7\r\nbytesread=0\r\nbyteswritten=123456789012\r\n"
            "reset=45000.25\r\nstarted=0\r\ntotalonline=3.47222222222222E-5\r\n"
            "onlinestarted=45000.25\r\nlastsaved=39783.5876543019\r\n");
  EXPECT_EQ(GetStatTimes().lastsaved, 39783.5876543019);

  // No temporary file is left beside it, and the file is an ordinary one.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    ++files;
    EXPECT_EQ(e.path().filename(), "Tarnhold.Stat");
  }
  EXPECT_EQ(files, 1);
  struct stat st {};
  ASSERT_EQ(stat(StatFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StatisticsTest, SaveUsesTheDecimalSeparatorInForce) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  // The trailing slash is deliberate: the folder is accepted with or without it.
  ASSERT_TRUE(SaveStatistics(dir_ + "/"));
  EXPECT_NE(ReadStatFile().find("reset=45000,25\r\n"), std::string::npos);
  ResetStatistics(true);
  ASSERT_TRUE(LoadStatistics(dir_));
}

TEST_F(StatisticsTest, RoundTripRestoresTotalsAndOnlineFigures) {
  for (int i = 0; i < 7; ++i) AddConnection();
  AddBytesWritten(1 << 30);
  SetOnline(true);
  Advance(90);
  SetOnline(false);
  const TStatTimes before = GetStatTimes();
  ASSERT_TRUE(SaveStatistics(dir_));

  // Ten days on, the reset gives times unlike the saved ones, so matching values below can only
  // come from the file.
  now_ = kT0 + 10;
  ResetStatistics(true);
  ASSERT_TRUE(LoadStatistics(dir_));
  EXPECT_EQ(GetTotalConnections(), 7);
  EXPECT_EQ(GetTotalBytesWritten(), 1 << 30);
  const TStatTimes after = GetStatTimes();
  EXPECT_EQ(after.reset, before.reset);
  EXPECT_EQ(after.started, 0);
  EXPECT_NEAR(after.totalonline, 90 * kMinute, 1e-9);
  EXPECT_EQ(after.onlinestarted, before.onlinestarted);
  EXPECT_EQ(after.lastsaved, kT0 + 90 * kMinute);
}

TEST_F(StatisticsTest, LoadReadsKeysWithoutRegardToCaseAndTakesTheFirstLine) {
  WriteStatFile(
      "CONNECTIONS=9\r\nconnections=1\r\nSessions=4294967297\r\nbytesread=2\r\n"
      "byteswritten=3\r\nreset=1.5\r\nstarted=0\r\ntotalonline=3.47222222222222E-5\r\n"
      "onlinestarted=1.5\r\nlastsaved=2\r\n");
  ASSERT_TRUE(LoadStatistics(dir_));
  EXPECT_EQ(GetTotalConnections(), 9);
  // 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(GetTotalCounters().sessions, 1);  // low 32 bits
  EXPECT_DOUBLE_EQ(GetStatTimes().totalonline, 3.47222222222222E-5);
}

TEST_F(StatisticsTest, AMissingKeyEndsTheLoadAndKeepsWhatCameBefore) {
  std::string text = kFullFile;
  const size_t at = text.find("bytesread=");
  // Cuts the whole line, its two line-end characters included, so that the key is missing rather
  // than empty.
  text.erase(at, text.find("\r\n", at) + 2 - at);
  WriteStatFile(text);
  EXPECT_FALSE(LoadStatistics(dir_));
  EXPECT_EQ(GetTotalConnections(), 12);  // before the gap: loaded
  EXPECT_EQ(GetTotalBytesWritten(), 0);  // after the gap: kept
  EXPECT_EQ(GetResetTime(), kT0);
}

TEST_F(StatisticsTest, AValueWrittenWithACommaFailsUnderAPointLocale) {
  std::string text = kFullFile;
  text.replace(text.find("reset=44000.5"), 13, "reset=44000,5");
  WriteStatFile(text);
  EXPECT_FALSE(LoadStatistics(dir_));
  EXPECT_EQ(GetTotalConnections(), 12);
  // The counters stand before the bad reset line and are already in; totalonline comes after it
  // and keeps its 0 instead of 0.125.
  EXPECT_EQ(GetTotalBytesWritten(), 5000);
  EXPECT_EQ(GetResetTime(), kT0);  // not converted, kept
  EXPECT_EQ(GetStatTimes().totalonline, 0);
}

TEST_F(StatisticsTest, AMissingFileChangesNothing) {
  AddConnection();
  EXPECT_FALSE(LoadStatistics(dir_));
  EXPECT_EQ(GetTotalConnections(), 1);
  EXPECT_EQ(GetResetTime(), kT0);
}

TEST_F(StatisticsTest, AFailedSaveReportsFalseAndKeepsTheSaveTime) {
  WriteStatFile(kFullFile);
  ASSERT_TRUE(LoadStatistics(dir_));
  EXPECT_FALSE(SaveStatistics(dir_ + "/no/such/folder"));
  // A folder standing where the file should be cannot be replaced.
  const std::string blocked = dir_ + "/blocked";
  fs::create_directories(blocked + "/Tarnhold.Stat");
  EXPECT_FALSE(SaveStatistics(blocked));
  EXPECT_EQ(GetStatTimes().lastsaved, 45000);
  // The one entry is the blocking folder itself, so the failed save left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadStatFile(), kFullFile);
}

TEST_F(StatisticsTest, OnlinePercentageOfTheWorkedExample) {
  // Online for 30 minutes, offline for 15, online again for the last 15.
  SetOnline(true);
  Advance(30);
  SetOnline(false);
  EXPECT_EQ(GetOnlinePercent(), 0);  // offline: always 0
  EXPECT_EQ(GetStatTimes().started, 0);
  EXPECT_NEAR(GetStatTimes().totalonline, 30 * kMinute, 1e-9);
  Advance(15);
  SetOnline(true);
  Advance(15);
  // 30 + 15 minutes online out of the 60 since the first start: 45 / 60 = 75 %. The running period
  // counts before it is closed.
  EXPECT_NEAR(GetOnlinePercent(), 75.0, 1e-6);
  EXPECT_EQ(FormatFloat("0.0", GetOnlinePercent()), "75.0");
}

TEST_F(StatisticsTest, AStartWhileRunningLeavesTheRunningPeriodAlone) {
  SetOnline(true);
  Advance(20);
  SetOnline(true);  // start command on a running listener
  const TStatTimes t = GetStatTimes();
  EXPECT_EQ(t.started, kT0);
  EXPECT_EQ(t.totalonline, 0);
  Advance(20);
  EXPECT_NEAR(GetOnlinePercent(), 100.0, 1e-6);
  SetOnline(false);
  // One period of 40 minutes, counted once: the second start neither closed it nor moved its
  // beginning.
  EXPECT_NEAR(GetStatTimes().totalonline, 40 * kMinute, 1e-9);
}

TEST_F(StatisticsTest, APeriodLeftOpenByAnEarlierRunCountsUpToItsLastSave) {
  // The previous run went online at 44000.5 and last saved an hour later,
  // and never closed the period.
  WriteStatFile(
      "connections=0\r\nsessions=0\r\nbytesread=0\r\nbyteswritten=0\r\n"
      "reset=44000\r\nstarted=44000.5\r\ntotalonline=0.25\r\nonlinestarted=44000\r\n"
      "lastsaved=44000.541666666664\r\n");
  ASSERT_TRUE(LoadStatistics(dir_));
  SetOnline(true);
  const TStatTimes t = GetStatTimes();
  // The open period counts from 44000.5 to the save at 44000.5416..., one hour or 1/24 day, on top
  // of the stored 0.25. The time between that save and kT0 is not counted as online.
  EXPECT_NEAR(t.totalonline, 0.25 + 1.0 / 24, 1e-9);
  EXPECT_EQ(t.started, kT0);
  EXPECT_EQ(t.lastsaved, 0);
  EXPECT_EQ(t.onlinestarted, 44000);
}

TEST_F(StatisticsTest, AFileWithoutASaveTimeCarriesNoOnlineTimeOver) {
  // Written before the save time was kept: it loads, and the period it left
  // open has no end to count up to.
  WriteStatFile(
      "connections=3\r\nsessions=0\r\nbytesread=0\r\nbyteswritten=0\r\n"
      "reset=44000\r\nstarted=44000.5\r\ntotalonline=0.25\r\nonlinestarted=44000\r\n");
  // Unlike a missing bytesread line, a missing lastsaved line does not fail the load.
  ASSERT_TRUE(LoadStatistics(dir_));
  EXPECT_EQ(GetTotalConnections(), 3);
  SetOnline(true);
  EXPECT_NEAR(GetStatTimes().totalonline, 0.25, 1e-9);
  Advance(30);
  EXPECT_GE(GetOnlinePercent(), 0);
  SetOnline(false);
  EXPECT_NEAR(GetStatTimes().totalonline, 0.25 + 30 * kMinute, 1e-9);
}

TEST_F(StatisticsTest, ResetWithoutOnlineKeepsTheFiguresButClosesThePeriod) {
  SetOnline(true);
  Advance(30);
  SetOnline(false);
  SetOnline(true);
  Advance(10);
  // The total holds only closed periods, here the first 30 minutes. The reset sets started to 0
  // without adding the running 10, and the percentage is 0 until SetOnline(true) is called again.
  ResetStatistics(false);
  TStatTimes t = GetStatTimes();
  EXPECT_EQ(t.started, 0);
  EXPECT_NEAR(t.totalonline, 30 * kMinute, 1e-9);  // the running 10 minutes are lost
  EXPECT_EQ(t.onlinestarted, kT0);
  EXPECT_EQ(GetOnlinePercent(), 0);

  // "Clear online % too": a new period starts at once when still online.
  ResetStatistics(true);
  // The full reset also dropped the old onlinestarted, so this start sets it to the present time
  // and the share is measured from here.
  SetOnline(true);
  t = GetStatTimes();
  EXPECT_EQ(t.totalonline, 0);
  EXPECT_EQ(t.onlinestarted, now_);
  EXPECT_EQ(t.started, now_);
  // No time has passed since the reset: no share yet, and no division by 0.
  EXPECT_EQ(GetOnlinePercent(), 0);
  Advance(1);
  EXPECT_NEAR(GetOnlinePercent(), 100.0, 1e-6);
}
