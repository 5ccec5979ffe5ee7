/*
 * Checks the header table in memory: lookups by name, edits by row, download counts and limits,
 * the displayed lines, and sorting. Tests fill the shared table with AddHeader or SetHeaderTable,
 * act on it, and read a HeaderSnapshot copy. A download is recorded in one step by RegisterAccess,
 * or in two: ReserveDownload holds a unit of the limit, then RegisterDownload uses it up or
 * CancelDownload gives it back. Several rows may share a name, and a lookup must find the first of
 * them in table order whatever was added, renamed, sorted, deleted or imported before.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/formatsettings.h"
#include "server/control/header_operations.h"
#include "server/state/header_table.h"
#include "server/storage/header_list_file.h"
#include "tests/server/server_tables_scope.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"

namespace {

class HeaderTableTest : public ::testing::Test {
 protected:
  // Fixes the date and time patterns so that the line test can compare literal text; nn stands for
  // the minutes.
  void SetUp() override {
    TFormatSettings f;
    f.ShortDateFormat = "dd.mm.yyyy";
    f.LongTimeFormat = "hh:nn:ss";
    SetFormatSettings(f);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& h : HeaderSnapshot()) out.push_back(h.Hdr);
    return out;
  }
  ServerTablesScope tables_;
  testutil::FormatSettingsGuard formats_;
};

}  // namespace

// Names compare by exact bytes, so "App" and "app" are two headers. A missing header gives a limit
// of -1, the same as an unlimited one, so the limit alone does not tell whether a header exists.
TEST_F(HeaderTableTest, LookupsAreExactAndMissingHeadersGiveDefaults) {
  ASSERT_TRUE(AddHeader({.Name = "App", .Home = "/srv/app", .Password = "pw", .Limit = 3}));
  EXPECT_TRUE(HeaderExists("App"));
  EXPECT_FALSE(HeaderExists("app"));
  EXPECT_EQ(GetHeaderHome("App"), "/srv/app");
  EXPECT_EQ(GetHeaderPassword("App"), "pw");
  EXPECT_EQ(GetHeaderLimit("App"), 3);
  EXPECT_EQ(GetHeaderHome("nope"), "");
  EXPECT_EQ(GetHeaderPassword("nope"), "");
  EXPECT_EQ(GetHeaderLimit("nope"), -1);
  EXPECT_FALSE(AddHeader({.Name = "App", .Home = "/other"}));
  EXPECT_TRUE(AddHeader({.Name = "app", .Home = "/other"}));  // differs in case only
  EXPECT_EQ(HeaderCount(), 2);
  EXPECT_EQ(FindHeaderIndex("App"), 0);
  EXPECT_EQ(FindHeaderIndex("app"), 1);
  EXPECT_EQ(FindHeaderIndex("nope"), -1);
  SortByHdr();  // "App" < "app" by byte value: order stays
  // Row 0, "App", becomes "zed". Sorting then puts "app" before it, so zed is found at row 1.
  ASSERT_TRUE(ModifyHeaderAt(0, {.Name = "zed", .Home = "/z"}));
  SortByHdr();
  EXPECT_EQ(FindHeaderIndex("zed"), 1);
}

TEST_F(HeaderTableTest, IndexOperationsRefuseOutOfRange) {
  AddHeader({.Name = "a", .Home = "/a"});
  THeaderFields h = {.Name = "x", .Home = "y", .Password = "z", .Limit = 77};
  // With a single row, -1 and 1 are the indexes just outside either end.
  for (int bad : {-1, 1}) {
    EXPECT_FALSE(GetHeaderAt(bad, h));
    EXPECT_FALSE(ModifyHeaderAt(bad, {.Name = "b", .Home = "/b", .Limit = 1}));
  }
  // The refused reads left the caller's fields as they were.
  EXPECT_EQ(h.Name, "x");
  EXPECT_EQ(h.Limit, 77);
  ASSERT_TRUE(ModifyHeaderAt(0, {.Name = "b", .Home = "/b", .Password = "s", .Limit = 5}));
  ASSERT_TRUE(GetHeaderAt(0, h));
  EXPECT_EQ(h.Name, "b");
  EXPECT_EQ(h.Home, "/b");
  EXPECT_EQ(h.Limit, 5);
  EXPECT_EQ(h.Password, "s");
  // The row was renamed to "b", so its old name no longer leads to it.
  EXPECT_FALSE(DeleteHeader("a"));
  EXPECT_FALSE(ResetHeaderCount("a"));
}

// RegisterAccess records what happened and refuses nothing because of the limit. Two downloads of
// "one" give a count of 2, while its limit goes from 1 to 0 and stays there. Refusing a download
// is the work of ReserveDownload.
TEST_F(HeaderTableTest, DownloadsCountAndUseUpTheLimit) {
  AddHeader({.Name = "one", .Home = "/x", .Limit = 1});
  AddHeader({.Name = "free", .Home = "/x"});
  EXPECT_TRUE(RegisterAccess("one", "setup.exe", "10.0.0.1", "GET", true));
  EXPECT_EQ(GetHeaderLimit("one"), 0);
  EXPECT_TRUE(RegisterAccess("one", "setup.exe", "10.0.0.1", "GET", true));
  EXPECT_EQ(GetHeaderLimit("one"), 0);  // never below 0
  // -1 is a marker and not a quantity, so it is not counted down.
  for (int i = 0; i < 3; ++i) RegisterAccess("free", "f", "1.2.3.4", "GET", true);
  EXPECT_EQ(GetHeaderLimit("free"), -1);
  // With false the request is no download: the count stays at 3, but the last action, address and
  // time are still updated.
  RegisterAccess("free", "f", "1.2.3.4", "SIZE", false);
  const auto t = HeaderSnapshot();
  EXPECT_EQ(t[0].Count, 2);
  EXPECT_EQ(t[0].Total, 2);
  EXPECT_EQ(t[1].Count, 3);
  EXPECT_EQ(t[1].LastAction, "SIZE");
  EXPECT_EQ(t[1].LastIp, "1.2.3.4");
  // The default time is 0, so a value this large shows that the clock was read.
  EXPECT_GT(t[1].LastTime, 40000.0);
  EXPECT_FALSE(RegisterAccess("none", "f", "1.2.3.4", "GET", true));
}

TEST_F(HeaderTableTest, ResetKeepsTotalAndTotalNeverBelowCount) {
  auto items = std::vector<TFileHeaderData>(1);
  items[0].Hdr = "h";
  // A count of 5 with a total of 0 does not fit together. The next download makes the count 6 and
  // lifts the total to 6, where simply adding one would give 1.
  items[0].Count = 5;
  items[0].Total = 0;
  SetHeaderTable(items);
  RegisterAccess("h", "f", "ip", "GET", true);
  EXPECT_EQ(HeaderSnapshot()[0].Count, 6);
  EXPECT_EQ(HeaderSnapshot()[0].Total, 6);
  // The reset sets the count back to 0 and leaves the total at 6, so one more download gives 1 and
  // 7.
  EXPECT_TRUE(ResetHeaderCount("h"));
  RegisterAccess("h", "f", "ip", "GET", true);
  EXPECT_EQ(HeaderSnapshot()[0].Count, 1);
  EXPECT_EQ(HeaderSnapshot()[0].Total, 7);
}

// A request without a file name still leaves a trace: the previous name is put in one more pair of
// brackets each time.
TEST_F(HeaderTableTest, RequestsWithoutFileNameWrapTheLastFile) {
  AddHeader({.Name = "h", .Home = "/x"});
  RegisterAccess("h", "setup.exe", "ip", "SIZE", false);
  RegisterAccess("h", "", "ip", "LIST", false);
  EXPECT_EQ(HeaderSnapshot()[0].LastFile, "(setup.exe)");
  RegisterAccess("h", "", "ip", "LIST", false);
  EXPECT_EQ(HeaderSnapshot()[0].LastFile, "((setup.exe))");
}

TEST_F(HeaderTableTest, TheLastFileNeverOutgrowsWhatTheListFileKeeps) {
  AddHeader({.Name = "h", .Home = "/x"});
  RegisterAccess("h", "setup.exe", "ip", "SIZE", false);
  // Each round adds a bracket at both ends and the text is cut at its end to 2047 characters.
  // After 5000 rounds more than 2047 opening brackets lead, so nothing of the name or the closing
  // brackets is left.
  for (int i = 0; i < 5000; ++i) RegisterAccess("h", "", "ip", "LIST", false);
  const std::string last = HeaderSnapshot()[0].LastFile;
  EXPECT_EQ(last.size(), 2047u);
  EXPECT_EQ(last, std::string(2047, '('));
  // A long name from a client is cut as well.
  RegisterAccess("h", std::string(5000, 'n'), "ip", "SIZE", false);
  EXPECT_EQ(HeaderSnapshot()[0].LastFile, std::string(2047, 'n'));
}

// What can be reserved is the limit less the units already held. Both units of the limit of 2 are
// taken, so a third request is refused until one is given back.
TEST_F(HeaderTableTest, ReservedUnitsOfALimitAreNeverHandedOutTwice) {
  AddHeader({.Name = "h", .Home = "/x", .Limit = 2});
  AddHeader({.Name = "free", .Home = "/x"});
  // The id leads to the header, not to one single reservation: the same value serves below to
  // cancel once and to complete two downloads.
  uint64_t id = 0;
  EXPECT_EQ(ReserveDownload("free"), TDownloadReservation::Unlimited);
  EXPECT_EQ(ReserveDownload("none"), TDownloadReservation::NoHeader);
  EXPECT_EQ(ReserveDownload("h", &id), TDownloadReservation::Reserved);
  EXPECT_EQ(ReserveDownload("h"), TDownloadReservation::Reserved);
  EXPECT_EQ(ReserveDownload("h"), TDownloadReservation::UsedUp);
  CancelDownload(id);  // a failed download gives its unit back
  EXPECT_EQ(ReserveDownload("h"), TDownloadReservation::Reserved);
  // Completing a download lowers the limit to 1 and releases its own unit. The other unit is still
  // held, so 1 - 1 leaves nothing to reserve.
  EXPECT_TRUE(RegisterDownload(id, true, "f", "ip", "GET"));
  EXPECT_EQ(ReserveDownload("h"), TDownloadReservation::UsedUp);
  EXPECT_TRUE(RegisterDownload(id, true, "f", "ip", "GET"));
  // Both downloads are done: the limit is 0 and the count is 2. The cancelled one was not counted.
  EXPECT_EQ(HeaderSnapshot()[0].LimitCnt, 0);
  EXPECT_EQ(HeaderSnapshot()[0].Count, 2);
  EXPECT_EQ(ReserveDownload("h"), TDownloadReservation::UsedUp);
}

// A download under way holds its header, not the header's name: whatever
// happens to the table meanwhile, it completes (or fails) against the
// header it started on, and the limit stays exact.
TEST_F(HeaderTableTest, DownloadsUnderWayKeepTheirHeaderThroughEditsSortsAndImports) {
  // NameAfter is the name to look the header up by once Edit has run, since the rename changes it.
  struct Case {
    const char* What;
    std::function<void()> Edit;
    const char* NameAfter;
  } cases[] = {
      {"rename",
       [] { ModifyHeaderAt(FindHeaderIndex("L"), {.Name = "L2", .Home = "/x", .Limit = 1}); },
       "L2"},
      {"modify the limit",
       [] { ModifyHeaderAt(FindHeaderIndex("L"), {.Name = "L", .Home = "/y", .Limit = 1}); },
       "L"},
      {"sort", [] { SortByHome(); }, "L"},
      {"import of the same table",
       [] {
         // A snapshot carries the units held at that moment, but a file does not. They are set to
         // 0 here, so SetHeaderTable itself has to carry them over from the table it replaces.
         std::vector<TFileHeaderData> t = HeaderSnapshot();
         for (auto& h : t) h.Reserved = 0;  // as a file gives it
         SetHeaderTable(t);
       },
       "L"},
  };
  for (const Case& c : cases) {
    ClearHeaderTable();
    AddHeader({.Name = "A", .Home = "/z"});
    // With a limit of 1 the running download holds the only unit. Sorting by home moves L from row
    // 1 to row 0, as "/x" comes before "/z", so the id cannot be a row number.
    AddHeader({.Name = "L", .Home = "/x", .Limit = 1});
    uint64_t running = 0;
    ASSERT_EQ(ReserveDownload("L", &running), TDownloadReservation::Reserved) << c.What;
    c.Edit();
    // The slot is still held: a second download is refused ...
    EXPECT_EQ(ReserveDownload(c.NameAfter), TDownloadReservation::UsedUp) << c.What;
    // ... and the running one counts for its header once it completes.
    EXPECT_TRUE(RegisterDownload(running, true, "f", "ip", "GET")) << c.What;
    // Kept in a local variable because h below refers into it.
    const std::vector<TFileHeaderData> t = HeaderSnapshot();
    const TFileHeaderData& h = t[static_cast<size_t>(FindHeaderIndex(c.NameAfter))];
    // One completed download: it is counted once, the limit falls from 1 to 0, and no unit stays
    // held.
    EXPECT_EQ(h.Count, 1) << c.What;
    EXPECT_EQ(h.LimitCnt, 0) << c.What;
    EXPECT_EQ(h.Reserved, 0) << c.What;
    EXPECT_EQ(ReserveDownload(c.NameAfter), TDownloadReservation::UsedUp) << c.What;
  }
}

TEST_F(HeaderTableTest, AnImportGivesAFreedSlotToTheImportedLimit) {
  AddHeader({.Name = "L", .Home = "/x", .Limit = 1});
  uint64_t running = 0;
  ASSERT_EQ(ReserveDownload("L", &running), TDownloadReservation::Reserved);
  // The imported table gives the header a new limit: the running download
  // holds one of its units, and gives it back when it fails.
  std::vector<TFileHeaderData> imported(1);
  imported[0].Hdr = "L";
  // Of the new limit of 2, the running download holds one unit, so exactly one more can be
  // reserved. Cancelling the running one frees its unit for another.
  imported[0].LimitCnt = 2;
  SetHeaderTable(imported);
  EXPECT_EQ(ReserveDownload("L"), TDownloadReservation::Reserved);
  EXPECT_EQ(ReserveDownload("L"), TDownloadReservation::UsedUp);
  CancelDownload(running);
  EXPECT_EQ(ReserveDownload("L"), TDownloadReservation::Reserved);
  // A download of a header the import drops is no longer counted.
  SetHeaderTable({});
  // The header is gone from the table, so the id no longer leads anywhere and the call reports
  // false.
  EXPECT_FALSE(RegisterDownload(running, true, "f", "ip", "GET"));
}

// Sixteen threads register against a limit of 3. The limit must stop at 0 and the count must reach
// 16; an update lost between two threads would leave the count lower.
TEST_F(HeaderTableTest, SimultaneousDownloadsOfALimitedHeaderStopAtZero) {
  AddHeader({.Name = "h", .Home = "/x", .Limit = 3});
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([] { RegisterAccess("h", "f", "ip", "GET", true); });
  // All threads have to finish before the results are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(GetHeaderLimit("h"), 0);
  EXPECT_EQ(HeaderSnapshot()[0].Count, 16);
}

TEST_F(HeaderTableTest, DeleteRemovesTheFirstOfThatName) {
  // SetHeaderTable takes duplicate names, which AddHeader refuses, so this is the way to get two
  // rows called "b".
  auto items = std::vector<TFileHeaderData>(3);
  items[0].Hdr = "a";
  items[1].Hdr = "b";
  items[1].Home = "first";
  items[2].Hdr = "b";
  items[2].Home = "second";
  SetHeaderTable(items);
  EXPECT_EQ(GetHeaderHome("b"), "first");
  EXPECT_TRUE(DeleteHeader("b"));
  EXPECT_EQ(GetHeaderHome("b"), "second");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HeaderTableTest, ListLines) {
  AddHeader({.Name = "pub", .Home = "/srv/pub"});
  AddHeader({.Name = "priv", .Home = "/srv/priv", .Password = "secret", .Limit = 7});
  RegisterAccess("priv", "setup.exe", "192.168.0.5", "GET", true);
  std::vector<std::string> lines;
  for (const THeaderRow& row : HeaderRows()) lines.push_back(row.Line());
  ASSERT_EQ(lines.size(), 2u);
  // The parts are name, home, count, total, last address, last time, last file and last action. A
  // header not yet used shows "-" for the address and the file, and time 0 appears as 30.12.1899.
  EXPECT_EQ(lines[0], "pub||/srv/pub||0||0||-||30.12.1899 00:00:00||-||||");
  // The star marks a header with a password, and 1/6 is the count followed by what remains of the
  // limit of 7. The time is the present one, so only the text before and after it is compared; the
  // 18 characters at the end are "||setup.exe||GET||".
  EXPECT_EQ(lines[1].rfind("priv*||/srv/priv||1/6||1||192.168.0.5||", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 18), "||setup.exe||GET||");
  EXPECT_EQ(lines[1].find("secret"), std::string::npos);
}

// The sorts run one after another on the same table, so rows that are equal in a column show the
// order left by the previous sort.
TEST_F(HeaderTableTest, SortsAreStableAndByColumn) {
  std::vector<TFileHeaderData> items(4);
  const char* names[] = {"b", "A", "a", "B"};
  const int counts[] = {2, 5, 2, 1};
  const double times[] = {3, 1, 4, 2};
  const char* ips[] = {"10.0.0.2", "10.0.0.10", "", "9.0.0.1"};
  for (size_t i = 0; i < 4; ++i) {
    items[i].Hdr = names[i];
    items[i].Home = std::string("/h/") + names[i];
    items[i].Count = counts[i];
    // Totals run opposite to the counts, so sorting by the wrong one of the two columns would give
    // another order.
    items[i].Total = 10 - counts[i];
    items[i].LastTime = times[i];
    items[i].LastIp = ips[i];
    items[i].LastFile = names[i];
    items[i].LastAction = i % 2 ? "GET" : "SIZE";
  }
  SetHeaderTable(items);
  SortByHdr();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "a", "b"}));
  SortByCount();  // largest first, equal counts keep their order (a before b)
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "a", "b", "B"}));
  // The totals are B 9, a 8, b 8 and A 5. The tie keeps a before b, as the sort by count left
  // them.
  SortByTotal();
  EXPECT_EQ(Names(), (std::vector<std::string>{"B", "a", "b", "A"}));
  SortByLastTime();  // newest first
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "B", "A"}));
  SortByLastIp();  // as text
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "A", "b", "B"}));
  SortByHome();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "a", "b"}));
  // A and B have GET, a and b have SIZE; within each pair the order from the sort by home remains.
  SortByLastAction();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "a", "b"}));
  SortByLastFile();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "a", "b"}));
}

namespace {

// The home serves as a tag that tells rows of the same name apart.
TFileHeaderData Named(const std::string& name, const std::string& home, TDateTime lastTime = 0) {
  TFileHeaderData h;
  h.Hdr = name;
  h.Home = home;
  h.LastTime = lastTime;
  return h;
}

// Every name must find the first header of that name in table order, through
// every lookup a session makes; a name not in the table finds nothing.
void ExpectLookupsFindTheFirst() {
  // The expected row is found by a plain scan of a copy, independent of the lookups under test.
  // The scan needs no bound, since it stops at row i at the latest. With an empty table only the
  // checks for the unknown name run.
  const std::vector<TFileHeaderData> table = HeaderSnapshot();
  for (size_t i = 0; i < table.size(); ++i) {
    size_t first = 0;
    while (table[first].Hdr != table[i].Hdr) ++first;
    SCOPED_TRACE("row " + std::to_string(i) + " \"" + table[i].Hdr + "\"");
    EXPECT_EQ(FindHeaderIndex(table[i].Hdr), static_cast<int>(first));
    EXPECT_TRUE(HeaderExists(table[i].Hdr));
    EXPECT_EQ(GetHeaderHome(table[i].Hdr), table[first].Home);
  }
  EXPECT_EQ(FindHeaderIndex("not-a-header"), -1);
  EXPECT_FALSE(HeaderExists("not-a-header"));
}

}  // namespace

// The steps share one table and build on each other, so neither their order nor the fixed row
// numbers in them can change alone. Each step is followed by one named lookup and then by a check
// of all rows.
TEST_F(HeaderTableTest, EveryChangeOfTheTableKeepsNamesFindingTheFirstInTableOrder) {
  testutil::TempDir dir;
  const std::string exported = dir.Path() + "/export.lst";
  struct Step {
    const char* what;
    // A failed ASSERT inside such a function leaves only that function; the checks in the loop
    // still run.
    std::function<void()> change;
    const char* name;  // then looked up: it must find the header with this home
    const char* home;
  };
  const Step steps[] = {
      {"a loaded table with duplicate names",
       [] {
         SetHeaderTable({Named("b", "b1", 1), Named("a", "a1", 2), Named("b", "b2", 3),
                         Named("c", "c1", 4), Named("a", "a2", 5)});
       },
       "a", "a1"},
      {"a sort that turns the duplicates round",
       [] { SortByLastTime(); },  // newest first: a2 c1 b2 a1 b1
       "a", "a2"},
      {"every sort",
       [] {
         // The names and then the homes give a1 a2 b1 b2 c1. Count, total, address, file and
         // action are equal in all rows, so the stable sorts after that move nothing.
         SortByHdr();
         SortByHome();
         SortByCount();
         SortByTotal();
         SortByLastIp();
         SortByLastFile();
         SortByLastAction();
       },
       "b", "b1"},  // by home: a1 a2 b1 b2 c1, and the rest keep that order
      {"renaming the first of a pair hands the name to the second",
       [] { ASSERT_TRUE(ModifyHeaderAt(FindHeaderIndex("a"), {.Name = "z", .Home = "z1"})); },
       "a", "a2"},
      {"renaming a later row to an earlier name leaves the earlier one first",
       [] { ASSERT_TRUE(ModifyHeaderAt(4, {.Name = "a", .Home = "c-now-a"})); }, "a", "a2"},
      {"renaming a row to a name that stands further down makes it the first",
       [] { ASSERT_TRUE(ModifyHeaderAt(0, {.Name = "b", .Home = "z1"})); }, "b", "z1"},
      {"an edit that keeps the name",
       [] { ASSERT_TRUE(ModifyHeaderAt(1, {.Name = "a", .Home = "a2-edited", .Limit = 3})); },
       "a", "a2-edited"},
      {"deleting the first of a pair leaves the second, rows shifted",
       [] {
         // Before this the homes are z1, a2-edited, b1, b2, c-now-a, named b, a, b, b, a. Deleting
         // the first a and the first b leaves b1, b2, c-now-a, so "a" must now lead to row 2.
         ASSERT_TRUE(DeleteHeader("a"));
         ASSERT_TRUE(DeleteHeader("b"));
         ASSERT_EQ(GetHeaderHome("b"), "b1");
       },
       "a", "c-now-a"},
      {"adding appends; adding a name again is refused",
       [] {
         ASSERT_TRUE(AddHeader({.Name = "new", .Home = "n1"}));
         ASSERT_FALSE(AddHeader({.Name = "b", .Home = "b-refused"}));
       },
       "new", "n1"},
      {"an import of a file with duplicate names",
       [exported] {
         ASSERT_TRUE(
             WriteHeaderFile(exported, {Named("x", "x1"), Named("y", "y1"), Named("x", "x2")}));
         // Emptied and checked first, so that finding "x" afterwards can only be the work of the
         // import.
         ClearHeaderTable();
         ASSERT_FALSE(HeaderExists("x"));
         ASSERT_TRUE(ImportFileHeaders(exported).Done);
       },
       "x", "x1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(GetHeaderHome(step.name), step.home);
    ExpectLookupsFindTheFirst();
  }
  // Requests are recorded on the first of the name too.
  ASSERT_TRUE(RegisterAccess("x", "f.bin", "10.0.0.1", "GET", true));
  const auto table = HeaderSnapshot();
  // Rows 0 and 2 are both called "x"; the download counts for row 0 alone.
  EXPECT_EQ(table[0].Count, 1);
  EXPECT_EQ(table[2].Count, 0);
  // Clearing must also make the names unfindable, so a request for "x" is no longer recorded.
  ClearHeaderTable();
  ExpectLookupsFindTheFirst();
  EXPECT_FALSE(RegisterAccess("x", "f.bin", "10.0.0.1", "GET", true));
}
