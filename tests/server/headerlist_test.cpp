/*
 * Checks how the header list is written to disk and read back: exact text, file mode, defaults for
 * absent keys and the refusal of damaged files. The header table is shared state in memory:
 * SetHeaderTable fills it, SaveHeaderList writes it as fileheaders.lst in a folder, LoadHeaderList
 * puts the file's headers in its place, and HeaderSnapshot shows the result. WriteHeaderFile and
 * ReadHeaderFile work on records handed over directly, for a file of any name. The format settings
 * matter too, because lasttime is written and read with the decimal separator in force at that
 * moment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/formatsettings.h"
#include "server/control/header_operations.h"
#include "server/state/header_table.h"
#include "server/storage/header_list_file.h"
#include "tests/server/same_headers.h"
#include "tests/server/server_tables_scope.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

TFileHeaderData Header(const std::string& name, int64_t total = 0) {
  TFileHeaderData h;
  h.Hdr = name;
  h.Home = "/srv/" + name;
  h.Count = 3;
  h.Total = total;
  h.LastFile = "setup.exe";
  h.LastTime = 45000.5;
  h.LastIp = "10.0.0.7";
  h.LastAction = "GET";
  h.Password = "";
  h.LimitCnt = -1;
  return h;
}

// The file's headers; none, with the test failed, when it cannot be read.
std::vector<TFileHeaderData> ReadAll(const std::string& file) {
  // EXPECT rather than ASSERT, since a fatal assertion cannot stand in a function that returns a
  // value. After a failure the caller still goes on, with no records, so it has to check the size
  // before it indexes.
  THeaderFileRead read = ReadHeaderFile(file);
  EXPECT_TRUE(read) << read.Error;
  // Records is a member of a local object, so returning it would copy the vector without the
  // explicit move.
  return std::move(read.Records);
}

// The members are built before SetUp runs, so the temporary folder and the format guard exist
// before SetUp uses the path and changes the settings.
class HeaderListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Path();
    file_ = dir_ + "/fileheaders.lst";
    SetFormatSettings(TFormatSettings{});
  }
  // Binary mode keeps the \r\n pairs as given. Opening truncates, so earlier contents are
  // replaced, and the temporary stream closes at the end of the statement, before anything reads
  // the file.
  void Put(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
  // A missing file gives an empty string. A check that some text is absent would then pass, so the
  // tests first assert that the save succeeded.
  std::string Get() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Starts from default settings, so only the separator differs from what SetUp installed.
  static void SetSeparator(char sep) {
    TFormatSettings f;
    f.DecimalSeparator = sep;
    SetFormatSettings(f);
  }

  ServerTablesScope tables_;
  testutil::TempDir temp_;
  std::string dir_, file_;
  testutil::FormatSettingsGuard formats_;
};

}  // namespace

TEST_F(HeaderListTest, ANewFileHoldsTheKeysInOrderAndIsReadableByItsOwnerOnly) {
  TFileHeaderData h = Header("App", 12);
  h.Password = "s3cret";
  h.LimitCnt = 4;
  SetHeaderTable({h});
  ASSERT_TRUE(SaveHeaderList(dir_));
  // Comparing the whole text pins the key order, the line ends, the numbering from 0 and the
  // single blank line after the count section.
  EXPECT_EQ(Get(),
            "[fileheaders]\r\nfileheaders=1\r\n\r\n"
            "[fileheader0]\r\nhdr=App\r\ncount=3\r\nhome=/srv/App\r\nlastfile=setup.exe\r\n"
            "lasttime=45000.5\r\nlastip=10.0.0.7\r\nlastaction=GET\r\npassword=s3cret\r\n"
            "limitcnt=4\r\ntotal=12\r\n");
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An export of any name is made the same way.
  const std::string exported = dir_ + "/TarnholdExport.efileh";
  ASSERT_TRUE(WriteHeaderFile(exported, {h}));
  ASSERT_EQ(stat(exported.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HeaderListTest, ExportAndImportRestoreTheTable) {
  TFileHeaderData a = Header("App");
  a.Password = "pw";
  // A limit of 0, used up, must come back distinct from -1, unlimited.
  a.LimitCnt = 0;
  // Fifteen significant digits: the time must be written with enough of them to give the same
  // double again.
  a.LastTime = 45123.4567891234;
  // 2147483647 is the largest total that fits a signed 32-bit value, so it still comes back
  // unchanged.
  TFileHeaderData b = Header("Tool", 2147483647);
  b.LastFile = "((x.zip))";
  b.LastAction = "";
  b.LastTime = 0;
  const std::vector<TFileHeaderData> before = {a, b, Header("app")};
  const std::string exported = dir_ + "/all.efileh";
  ASSERT_TRUE(WriteHeaderFile(exported, before));
  ExpectSameTable(ReadAll(exported), before);
}

// A deleted header's section, and its password, leave the file; what the
// operator added beside the headers stays.
TEST_F(HeaderListTest, TwoHeadersSavedOverFiveRemoveTheRestFromTheFile) {
  std::vector<TFileHeaderData> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back(Header("h" + std::to_string(i)));
    // Only rows 2 to 4, which the second save drops, get such a password, so one search for "gone"
    // covers them all.
    if (i >= 2) five.back().Password = "gone" + std::to_string(i);
  }
  SetHeaderTable(five);
  // The folder is accepted with or without a trailing slash; both forms lead to the same file.
  ASSERT_TRUE(SaveHeaderList(dir_ + "/"));
  // [FileHeader07] counts as a header section despite its capitals and leading zero, so it goes.
  // [fileheaderx] has no number after the name, so it belongs to the operator and stays.
  Put(Get() +
      "[notes]\r\nkeep=1\r\n[FileHeader07]\r\npassword=gone7\r\n"
      "[fileheaderx]\r\nkeep=2\r\n");
  SetHeaderTable({Header("new0"), Header("new1")});
  ASSERT_TRUE(SaveHeaderList(dir_));
  const std::string text = Get();
  EXPECT_NE(text.find("fileheaders=2\r\n"), std::string::npos);
  EXPECT_EQ(text.find("[fileheader2]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[fileheader4]"), std::string::npos) << text;
  EXPECT_EQ(text.find("gone"), std::string::npos) << text;
  EXPECT_NE(text.find("[fileheader1]\r\nhdr=new1\r\n"), std::string::npos);
  EXPECT_NE(text.find("[notes]\r\nkeep=1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[fileheaderx]\r\nkeep=2\r\n"), std::string::npos) << text;

  // Emptied first, so that the two headers found below can only come from the file.
  ClearHeaderTable();
  ASSERT_TRUE(LoadHeaderList(dir_));
  const auto t = HeaderSnapshot();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].Hdr, "new0");
  EXPECT_EQ(t[1].Hdr, "new1");
}

// The count decides how many rows there are: 4 gives rows 0 to 3, a row of defaults for the
// missing section 2, and nothing for section 7. The last promised section has all its keys, so the
// file does not pass for one cut short.
TEST_F(HeaderListTest, MissingKeysAndSectionsGiveTheirDefaults) {
  Put("[fileheaders]\r\nfileheaders=4\r\n"
      "[fileheader0]\r\nhdr=Full\r\ncount=2\r\nhome=/srv/full\r\nlastfile=a\r\n"
      "lasttime=45000.25\r\nlastip=1.2.3.4\r\nlastaction=SIZE\r\npassword=\r\n"
      "limitcnt=5\r\ntotal=9\r\n"
      "[fileheader1]\r\nhdr=NoHome\r\ncount=1\r\n"
      // [fileheader2] is missing altogether.
      "[fileheader3]\r\nhdr=Last\r\ncount=0\r\nhome=/srv/last\r\nlastfile=-\r\n"
      "lasttime=0\r\nlastip=-\r\nlastaction=-\r\npassword=pw\r\nlimitcnt=-1\r\ntotal=0\r\n"
      "[fileheader7]\r\nhdr=Ignored\r\n");
  ASSERT_TRUE(LoadHeaderList(dir_));
  const auto t = HeaderSnapshot();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[3].Password, "pw");
  EXPECT_EQ(t[0].Home, "/srv/full");
  EXPECT_EQ(t[0].Password, "");  // an empty password is no password
  EXPECT_EQ(t[0].LimitCnt, 5);

  EXPECT_EQ(t[1].Hdr, "NoHome");
  EXPECT_EQ(t[1].Home, "readfailed");
  EXPECT_EQ(t[1].Count, 1);
  EXPECT_EQ(t[1].LimitCnt, -1);  // an older file without limitcnt: unlimited

  EXPECT_EQ(t[2].Hdr, "readfailed");
  EXPECT_EQ(t[2].Home, "readfailed");
  EXPECT_EQ(t[2].LastFile, "readfailed");
  EXPECT_EQ(t[2].LastIp, "readfailed");
  EXPECT_EQ(t[2].LastAction, "readfailed");
  EXPECT_EQ(t[2].Count, 0);
  EXPECT_EQ(t[2].Total, 0);
  EXPECT_EQ(t[2].LastTime, 0);
  EXPECT_EQ(t[2].Password, "");
  EXPECT_EQ(t[2].LimitCnt, -1);
  EXPECT_EQ(GetHeaderHome("NoHome"), "readfailed");
}

// Section and key names match in any case. $10 is 16, 0x5 is 5, and 0xFFFFFFFF is -1 as a signed
// 32-bit value. Text that is not wholly an integer, such as 1e3, gives the key's default: 0 for
// count and total, -1 for the limit.
TEST_F(HeaderListTest, IntegerKeysTakeHexadecimalAndFallBackOnJunk) {
  Put("[FILEHEADERS]\r\nFileHeaders=$2\r\n"
      "[FileHeader0]\r\nHDR=hex\r\ncount=$10\r\nlimitcnt=0x5\r\ntotal=0xFFFFFFFF\r\n"
      "[fileheader1]\r\nhdr=junk\r\ncount=ten\r\nlimitcnt=\r\ntotal=1e3\r\npassword=\r\n");
  const auto t = ReadAll(file_);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].Count, 16);
  EXPECT_EQ(t[0].LimitCnt, 5);
  EXPECT_EQ(t[0].Total, -1);
  EXPECT_EQ(t[1].Count, 0);
  EXPECT_EQ(t[1].LimitCnt, -1);
  EXPECT_EQ(t[1].Total, 0);
}

// The file holds the total as a signed 32-bit number: 3000000000 - 4294967296 = -1294967296, and
// 2^32 + 5 leaves 5.
TEST_F(HeaderListTest, OnlyTheLow32BitsOfTheTotalSurvive) {
  SetHeaderTable({Header("big", 3000000000LL), Header("wrap", (int64_t{1} << 32) + 5)});
  ASSERT_TRUE(SaveHeaderList(dir_));
  EXPECT_NE(Get().find("total=-1294967296\r\n"), std::string::npos);
  ASSERT_TRUE(LoadHeaderList(dir_));
  const auto t = HeaderSnapshot();
  EXPECT_EQ(t[0].Total, -1294967296LL);
  EXPECT_EQ(t[1].Total, 5);
}

TEST_F(HeaderListTest, LastTimeUsesTheSeparatorInForce) {
  TFileHeaderData h = Header("t");
  h.LastTime = 45000.75;
  SetHeaderTable({h});
  SetSeparator(',');
  ASSERT_TRUE(SaveHeaderList(dir_));
  EXPECT_NE(Get().find("lasttime=45000,75\r\n"), std::string::npos);
  ASSERT_TRUE(LoadHeaderList(dir_));
  EXPECT_EQ(HeaderSnapshot()[0].LastTime, 45000.75);

  SetSeparator('.');  // read where the point is the separator: day 0
  // The load still succeeds: "45000,75" is no number here, so this one key falls back to 0 and the
  // rest of the header is kept.
  ASSERT_TRUE(LoadHeaderList(dir_));
  EXPECT_EQ(HeaderSnapshot()[0].LastTime, 0);
  EXPECT_EQ(HeaderSnapshot()[0].Hdr, "t");
}

// A list written by hand names only what it needs; a key no section has
// is read as its default, wherever it is missing.
TEST_F(HeaderListTest, AListWrittenByHandLoadsWithDefaults) {
  // Both sections lack the same keys, which marks a short list and not a truncated one.
  Put("[fileheaders]\r\nfileheaders=2\r\n[fileheader0]\r\nhdr=a\r\nhome=/srv/a\r\n"
      "[fileheader1]\r\nhdr=b\r\nhome=/srv/b\r\n");
  const auto t = ReadAll(file_);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].Hdr, "b");
  EXPECT_EQ(t[1].Home, "/srv/b");
  EXPECT_EQ(t[1].Password, "");
  EXPECT_EQ(t[1].LimitCnt, -1);
  EXPECT_EQ(t[1].Count, 0);
  // One section, no home either.
  Put("[fileheaders]\r\nfileheaders=1\r\n[fileheader0]\r\nhdr=a\r\n");
  // With no records, at() throws instead of reading past the end.
  ASSERT_EQ(ReadAll(file_).at(0).Home, "readfailed");
  // The last section without a key the others have is still cut short.
  Put("[fileheaders]\r\nfileheaders=2\r\n[fileheader0]\r\nhdr=a\r\nhome=/srv/a\r\n"
      "[fileheader1]\r\nhdr=b\r\n");
  EXPECT_EQ(ReadHeaderFile(file_).Error, file_ + " is cut short");
}

TEST_F(HeaderListTest, AMissingOrDamagedFileLeavesTheTableAsItWas) {
  // This row is the witness: a failed load that cleared or replaced the table would lose it.
  SetHeaderTable({Header("keep")});
  std::string error;
  EXPECT_FALSE(LoadHeaderList(dir_, &error));  // no file
  EXPECT_EQ(error, "cannot read the header list " + file_);
  EXPECT_FALSE(ReadHeaderFile(dir_));  // a folder
  const char* damaged[] = {
      "[fileheaders]\r\nfileheaders=-1\r\n",
      "[fileheaders]\r\nfileheaders=2000000\r\n",
      "[fileheaders]\r\nfileheaders=$7FFFFFFF\r\n",
      "[fileheaders]\r\nfileheaders=500\r\n[fileheader0]\r\nhdr=a\r\n",  // too small for 500
      // Cut short: a promised section, its password, or a limit gone.
      "[fileheaders]\r\nfileheaders=2\r\n[fileheader0]\r\nhdr=a\r\npassword=pw\r\n"
      "                                                                              \r\n",
      "[fileheaders]\r\nfileheaders=2\r\n[fileheader0]\r\nhdr=a\r\npassword=\r\nlimitcnt=5\r\n"
      "[fileheader1]\r\nhdr=b\r\npassword=pw\r\n",
      // No header file at all: plain text, an empty file.
      "These are my notes.\r\nfileheaders=0\r\n",
      "",
      "[other]\r\nx=1\r\n",
  };
  // The table is not refilled between the texts, so a single load that touched it would show in
  // the rounds that follow too.
  for (const char* text : damaged) {
    Put(text);
    const THeaderFileRead read = ReadHeaderFile(file_);
    EXPECT_FALSE(read) << text;
    EXPECT_TRUE(read.Records.empty()) << text;
    EXPECT_FALSE(LoadHeaderList(dir_)) << text;
    ASSERT_EQ(HeaderSnapshot().size(), 1u) << text;
    EXPECT_EQ(HeaderSnapshot()[0].Hdr, "keep");
  }
  // A count section without a count is an empty table, not a damaged one.
  Put("[fileheaders]\r\n");
  // The absent count is read as 0, so this load succeeds and does replace the table.
  EXPECT_TRUE(LoadHeaderList(dir_));
  EXPECT_TRUE(HeaderSnapshot().empty());
}

// The folder "missing" does not exist and is not created for the caller. The message names the
// full path, including the file name that SaveHeaderList adds.
TEST_F(HeaderListTest, AFileThatCannotBeWrittenGivesTheMessage) {
  SetHeaderTable({Header("a")});
  const std::string target = dir_ + "/missing/x.efileh";
  std::string error;
  EXPECT_FALSE(WriteHeaderFile(target, HeaderSnapshot(), &error));
  EXPECT_EQ(error, "Unable to write to " + target);
  EXPECT_FALSE(SaveHeaderList(dir_ + "/missing", &error));
  EXPECT_EQ(error, "Unable to write to " + dir_ + "/missing/fileheaders.lst");
  EXPECT_EQ(HeaderCount(), 1);
}

TEST_F(HeaderListTest, EveryListFileEndsReadableByItsWriterOnly) {
  // The passwords stand in clear text: an existing file's looser mode is
  // not kept.
  for (const mode_t mode : {0644, 0666, 0640}) {
    Put("[fileheaders]\r\nfileheaders=0\r\n");
    // chmod sets the mode exactly, whereas the mode of a newly created file depends on the umask.
    chmod(file_.c_str(), mode);
    SetHeaderTable({Header("a")});
    ASSERT_TRUE(SaveHeaderList(dir_));
    struct stat st {};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << mode;
    // Mode 0600 admits only the file's owner, so the owner has to be the user who wrote it.
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

TEST_F(HeaderListTest, ALinkAtTheListsNameIsReplacedNeverFollowed) {
  const std::string elsewhere = dir_ + "/elsewhere.txt";
  std::ofstream(elsewhere) << "someone else's file\n";
  chmod(elsewhere.c_str(), 0644);
  ASSERT_EQ(symlink(elsewhere.c_str(), file_.c_str()), 0);
  // Not read through the link either.
  std::ofstream(elsewhere, std::ios::app) << "[fileheaders]\r\nfileheaders=0\r\n";
  // The link's target now holds a count section with 0 headers. Had the load followed the link and
  // accepted it, the table would be empty instead of holding one row.
  SetHeaderTable({Header("keep")});
  EXPECT_FALSE(LoadHeaderList(dir_));
  EXPECT_EQ(HeaderCount(), 1);
  SetHeaderTable({Header("a")});
  ASSERT_TRUE(SaveHeaderList(dir_));
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The save must have replaced the link, so the target keeps both its first line and its own
  // mode.
  std::ifstream in(elsewhere);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "someone else's file");
  ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
