// Saving while the server runs: the header list and the statistics reach
// the disk some time after they change, on the saver's thread; a save that
// fails is told in the event log and the next one that works goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "pack/Vela_strings.h"
#include "platform/inifile.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/statistics.h"
#include "server/storage/header_list_file.h"
#include "server/storage/table_saver.h"
#include "session_fixture.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

class TableSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogQueue();
    InitHeaderTable();
    InitStatistics();
    ResetStatistics(true);
    folder_ = dir_.Path() + "/";
  }
  void TearDown() override {
    saver_.Stop();
    DoneStatistics();
    DoneHeaderTable();
    DoneLogQueue();
  }

  testutil::TempDir dir_;
  std::string folder_;
  TTableSaver saver_;
  const TTableSaver::TTiming fast_{std::chrono::milliseconds(10), std::chrono::hours(1)};
};

}  // namespace

TEST_F(TableSaverTest, ChangesReachTheDiskWithoutAShutDown) {
  saver_.Start(folder_, fast_);
  // Nothing changed since the start: nothing is written.
  ASSERT_TRUE(AddHeader({.Name = "app", .Home = "/srv/app"}));
  const std::string list = HeaderListFileName(folder_);
  ASSERT_TRUE(testutil::Eventually(
      [&] { return TIniFile(list).ReadString("fileheader0", "hdr", "") == "app"; }));
  ASSERT_TRUE(RegisterAccess("app", "setup.exe", "10.0.0.1", "GET", true));
  EXPECT_TRUE(testutil::Eventually(
      [&] { return TIniFile(list).ReadInteger("fileheader0", "count", 0) == 1; }));

  AddBytesWritten(1234);
  const std::string stat = folder_ + "Tarnhold.Stat";
  EXPECT_TRUE(testutil::Eventually([&] {
    std::vector<std::string> lines;
    return LoadTextLines(stat, lines) && lines.size() > 3 && lines[3] == "byteswritten=1234";
  }));
}

TEST_F(TableSaverTest, AFailedSaveIsToldOnceAndTheNextGoodOneSaves) {
  saver_.Start(folder_, fast_);
  const std::string list = HeaderListFileName(folder_);
  fs::create_directories(list);  // in the way of the rename
  ASSERT_TRUE(AddHeader({.Name = "app", .Home = "/srv/app"}));
  std::vector<std::string> told;
  ASSERT_TRUE(testutil::Eventually([&] {
    for (const std::string& l : TakeLogs()) told.push_back(l);
    return !told.empty();
  }));
  ASSERT_TRUE(AddHeader({.Name = "tools", .Home = "/srv/tools"}));  // fails again, told no more
  fs::remove(list);
  ASSERT_TRUE(AddHeader({.Name = "docs", .Home = "/srv/docs"}));
  ASSERT_TRUE(testutil::Eventually(
      [&] { return TIniFile(list).ReadString("fileheader2", "hdr", "") == "docs"; }));
  for (const std::string& l : TakeLogs()) told.push_back(l);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("Unable to write to " + list), std::string::npos) << told[0];

  // A save asked for directly says how it went.
  std::string error;
  EXPECT_TRUE(saver_.SaveHeadersNow(&error)) << error;
  std::vector<std::string> errors;
  EXPECT_TRUE(saver_.SaveAllNow(errors));
  EXPECT_TRUE(errors.empty());
}
