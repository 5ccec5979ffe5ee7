// The header commands every editing path shares: their effect on the table
// and the exact line each outcome reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "server/control/header_operations.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/storage/header_list_file.h"
#include "tests/support/testutil.h"

namespace {

// Sets up and tears down the header table and the log queue by hand, because the outcome test
// refills them before each of its cases. That relies on the Init calls leaving both empty:
// otherwise "gamma" from the first case would still be in the table during the second.
class HeaderOperations : public ::testing::Test {
 protected:
  void SetUp() override { Fill(); }
  void TearDown() override {
    DoneLogQueue();
    DoneHeaderTable();
  }
  // Two headers, the second with a download behind it.
  void Fill() {
    InitHeaderTable();
    InitLogQueue();
    AddHeader({.Name = "alpha", .Home = "/srv/alpha"});
    AddHeader({.Name = "beta", .Home = "/srv/beta", .Password = "pw", .Limit = 5});
    // The final true counts this as a download, so beta starts with a count and a total of 1, and
    // its limit of 5 is down to 4.
    RegisterAccess("beta", "setup.exe", "10.0.0.1", "GET", true);
  }
  // Keeps the table order, so comparing the result checks the order of the rows as well as their
  // names.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& h : HeaderSnapshot()) out.push_back(h.Hdr);
    return out;
  }
};

}  // namespace

TEST_F(HeaderOperations, EachOutcomeReportsItsLine) {
  // Each command is stored as a function because it must run after Fill has restored the two
  // headers, not while this array is being built.
  const struct {
    const char* what;
    std::function<THeaderOutcome()> run;
    bool done;
    std::string line;
    std::vector<std::string> names;  // the table afterwards
  } cases[] = {
      {"add",
       [] {
         // The fields are name, home, password and limit, in that order.
         return AddFileHeader({"gamma", "/srv/g", "", -1});
       },
       true,
       "New file header added gamma",
       {"alpha", "beta", "gamma"}},
      {"add existing",
       [] {
         // The name alone decides: another home and another limit do not make the header a new
         // one.
         return AddFileHeader({"beta", "/elsewhere", "", 3});
       },
       false,
       "Failed to add new file header beta",
       {"alpha", "beta"}},
      {"add unnamed",
       [] {
         // Refused without a line, so this is the one case that puts nothing in the event log.
         return AddFileHeader({"", "/srv/x", "", -1});
       },
       false,
       "",
       {"alpha", "beta"}},
      {"modify",
       [] {
         // The row is addressed by its index, so the name can change in the same call: beta
         // becomes bravo and keeps its place.
         return ModifyFileHeader(1, {"bravo", "/srv/b2", "", 7});
       },
       true,
       "File header bravo modified",
       {"alpha", "bravo"}},
      {"modify gone",
       [] {
         // Rows 0 and 1 exist, so 2 is the first index out of range. The name in the message comes
         // from the fields passed in, as there is no row to take it from.
         return ModifyFileHeader(2, {"zulu", "/srv/z", "", 7});
       },
       false,
       "Failed to modify file header zulu",
       {"alpha", "beta"}},
      {"delete at",
       [] { return DeleteFileHeaderAt(0); },
       true,
       "File header alpha deleted",
       {"beta"}},
      {"delete at gone",
       [] { return DeleteFileHeaderAt(-1); },
       false,
       "Failed to get header  data",
       {"alpha", "beta"}},
      {"delete missing",
       [] { return DeleteFileHeader("nope"); },
       false,
       "Failed to delete file header nope",
       {"alpha", "beta"}},
      {"reset",
       [] { return ResetFileHeaderCount("beta"); },
       true,
       "File header \"beta\" count reset",
       {"alpha", "beta"}},
      {"reset missing",
       [] { return ResetFileHeaderCount("nope"); },
       false,
       "Failed to modify file header \"nope\"",
       {"alpha", "beta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fill();
    const THeaderOutcome o = c.run();
    EXPECT_EQ(o.Done, c.done);
    EXPECT_EQ(o.Line, c.line);
    EXPECT_EQ(Names(), c.names);
    // The line goes to the event log only when asked, and only when there
    // is one.
    EXPECT_EQ(LogCount(), 0);
    // Up to here the queue is empty, which shows that the command itself logs nothing. TakeLog
    // then returns true exactly when there was a line to queue.
    LogOutcome(o);
    TDateTime time = 0;
    std::string text;
    EXPECT_EQ(TakeLog(time, text), !c.line.empty());
    if (!c.line.empty()) {
      EXPECT_EQ(text, c.line);
    }
  }
}

TEST_F(HeaderOperations, ModifyKeepsCountersAndLocateCopiesTheRow) {
  THeaderFields h;
  h.Name = "untouched";
  // The index is out of range, so the fields must stay as the caller set them.
  EXPECT_EQ(LocateFileHeader(5, h).Line, "Failed to locate file header to modify");
  EXPECT_EQ(h.Name, "untouched");
  ASSERT_TRUE(LocateFileHeader(1, h).Done);
  EXPECT_EQ(h.Name, "beta");
  EXPECT_EQ(h.Home, "/srv/beta");
  EXPECT_EQ(h.Password, "pw");
  EXPECT_EQ(h.Limit, 4);  // one download used up
  // The row takes the new home and limit, but its count, total and last file are the history of
  // the header and survive the edit.
  ASSERT_TRUE(ModifyFileHeader(1, {"beta", "/srv/new", "", -1}).Done);
  // Copied, not bound to a reference: the snapshot is a temporary that is gone at the end of the
  // statement.
  const TFileHeaderData after = HeaderSnapshot()[1];
  EXPECT_EQ(after.Home, "/srv/new");
  EXPECT_EQ(after.Count, 1);
  EXPECT_EQ(after.Total, 1);
  EXPECT_EQ(after.LastFile, "setup.exe");
}

TEST_F(HeaderOperations, ExportIsOwnerOnlyAndAFailedImportKeepsTheTable) {
  testutil::TempDir tmp;
  const std::string file = tmp.Path() + "/TarnholdExport.efileh";
  THeaderOutcome o = ExportFileHeaders(file);
  EXPECT_TRUE(o.Done);
  EXPECT_EQ(o.Line, "File header list exported");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the passwords

  // The folder does not exist. Line keeps its fixed wording, while the path goes into Cause.
  o = ExportFileHeaders(tmp.Path() + "/missing/x.efileh");
  EXPECT_FALSE(o.Done);
  EXPECT_EQ(o.Line, "Failed to export file header list");
  EXPECT_NE(o.Cause.find("missing/x.efileh"), std::string::npos);

  // A damaged file and a missing one change nothing.
  const std::string damaged = tmp.File("damaged.efileh", "[fileheaders]\r\nfileheaders=-4\r\n");
  // Nor does a file that is no header file: plain text, an empty file.
  const std::string text = tmp.File("notes.txt", "Remember the milk.\r\n");
  const std::string empty = tmp.File("empty.efileh", "");
  // The table is not refilled between the files, so a change made by one failed import would also
  // be noticed in the later rounds.
  for (const std::string& bad : {damaged, text, empty, tmp.Path() + "/none.efileh"}) {
    o = ImportFileHeaders(bad);
    EXPECT_FALSE(o.Done);
    EXPECT_EQ(o.Line, "Failed to import file header list");
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta"}));
  }

  // Exported over an existing file that others may read, the passwords do
  // not become readable: the file ends owner-only.
  const std::string shared = tmp.File("shared.efileh", "old");
  // Loosened on purpose, so that keeping the old file's mode would show as 0644.
  chmod(shared.c_str(), 0644);
  ASSERT_TRUE(ExportFileHeaders(shared).Done);
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The table now holds a header the file does not have. Its absence afterwards shows that an
  // import replaces the table and does not merge into it.
  ClearHeaderTable();
  AddHeader({.Name = "other", .Home = "/srv/o"});
  o = ImportFileHeaders(file);
  EXPECT_TRUE(o.Done);
  EXPECT_EQ(o.Line, "File header list imported");
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta"}));
}
