/*
 * Checks TIniFile against real files: a test puts raw bytes in a file, constructs a TIniFile on
 * its path, reads or writes keys, calls UpdateFile and compares what is then on disk. The fixture
 * supplies a temporary folder and one path in it, and the bytes must be in place before the object
 * is constructed. Results are compared as exact bytes where layout matters, and through a second
 * TIniFile where it matters that the written text parses back. The later tests turn to
 * permissions, symbolic links and writes that must fail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/inifile.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Sets only the path. No file exists there until a test puts one or UpdateFile creates it, which
  // the tests of new files rely on.
  void SetUp() override {
    dir_ = temp_.Path();
    file_ = dir_ + "/test.ini";
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
  // are on file before a TIniFile opens it; binary mode keeps line ends as given.
  void Put(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
  // A missing file gives an empty string, just as an empty one does, so a test that must tell them
  // apart asks fs::exists.
  std::string Get() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Drops the file type bits, keeping permissions and the set-id and sticky bits. The zeroed
  // struct makes a path that cannot be examined read as 0.
  mode_t Mode(const std::string& path) const {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  testutil::TempDir temp_;
  std::string dir_;
  std::string file_;
};

}  // namespace

TEST_F(IniFileTest, NamesAreMatchedWithoutRegardToCase) {
  Put("[MainSettings]\r\nPort=4995\r\n");
  TIniFile ini(file_);
  EXPECT_TRUE(ini.FileFound());
  EXPECT_TRUE(ini.SectionExists("mainsettings"));
  EXPECT_TRUE(ini.ValueExists("MAINSETTINGS", "port"));
  EXPECT_FALSE(ini.ValueExists("mainsettings", "other"));
  // A prefix of an existing name is no match; the whole name must agree.
  EXPECT_FALSE(ini.SectionExists("main"));
  EXPECT_EQ(ini.ReadInteger("mainSETTINGS", "PORT", 0), 4995);
}

TEST_F(IniFileTest, ReadValuesAreTrimmedUnquotedAndAnEmptyValueIsNotMissing) {
  Put("[s]\n"
      "plain=a b c\n"
      "  spaced =   x y  \t\n"
      "single='quoted '\n"
      "double=\" kept inside \"\n"
      "unbalanced=\"open\n"
      "mixed='a\"\n"
      "empty=\n"
      "equals=a=b=c\n"
      "; comment=not a key\n"
      "dup=first\n"
      "dup=second\n");
  TIniFile ini(file_);
  // Outer blanks go first, then one matching pair of quotes, and blanks inside the quotes stay:
  // 'quoted ' keeps its last blank. A lone quote or an unequal pair is ordinary text. The key ends
  // at the first equals sign, so "equals" gives a=b=c.
  const struct {
    const char* key;
    const char* value;
  } cases[] = {{"plain", "a b c"},
               {"spaced", "x y"},
               {"single", "quoted "},
               {"double", " kept inside "},
               {"unbalanced", "\"open"},
               {"mixed", "'a\""},
               {"empty", ""},
               {"equals", "a=b=c"},
               {"dup", "first"}};
  // No value in the file is DEF, so the empty result for "empty" shows that the key was found.
  for (const auto& c : cases) EXPECT_EQ(ini.ReadString("s", c.key, "DEF"), c.value) << c.key;
  EXPECT_EQ(ini.ReadString("s", "; comment", "DEF"), "DEF");
  EXPECT_EQ(ini.ReadString("s", "missing", "DEF"), "DEF");
  EXPECT_EQ(ini.ReadString("nosection", "plain", "DEF"), "DEF");
}

TEST_F(IniFileTest, LongValuesAreCutAt2047BytesOnACharacterBoundary) {
  const std::string ascii(3000, 'x');
  // The two-byte character fills bytes 2047 and 2048. A cut after 2047 would leave half of it, so
  // the whole character goes and 2046 bytes remain.
  const std::string accented = std::string(2046, 'y') + "\xC3\xA9" + "zzz";  // "é" across the cut
  Put("[s]\r\na=" + ascii + "\r\nb=" + accented + "\r\nc=" + std::string(2047, 'w') + "\r\n");
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("s", "a", ""), std::string(2047, 'x'));
  EXPECT_EQ(ini.ReadString("s", "b", ""), std::string(2046, 'y'));
  EXPECT_EQ(ini.ReadString("s", "c", ""), std::string(2047, 'w'));
}

TEST_F(IniFileTest, IntegersInDecimalAndHexadecimalOtherwiseTheDefault) {
  // Hexadecimal may use all 32 bits, so $FFFFFFFF wraps to -1, while decimal 2147483648 is out of
  // range and gives the default. $100000000 needs a 33rd bit and is refused too. Trailing
  // characters spoil the whole number instead of ending it.
  const struct {
    const char* text;
    int32_t value;  // -99 is the default
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {" 12 ", 12},
      {"'12'", 12},
      {"$1F", 31},
      {"0x1f", 31},
      {"0X10", 16},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", -99},
      {"-2147483649", -99},
      {"99999999999999999999", -99},
      {"$100000000", -99},
      {"12abc", -99},
      {"abc", -99},
      {"", -99},
      {"$", -99},
      {"0x", -99},
      {"1.5", -99},
      {"1 2", -99},
      {"$G", -99},
      {"--1", -99},
      {"0", 0},
      {"007", 7},
  };
  std::string text = "[n]\r\n";
  // Each case gets a key from its index, k0, k1 and so on, which the reading loop below builds
  // again.
  for (size_t i = 0; i < std::size(cases); ++i)
    text += "k" + std::to_string(i) + "=" + cases[i].text + "\r\n";
  Put(text);
  TIniFile ini(file_);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.ReadInteger("n", "k" + std::to_string(i), -99), cases[i].value)
        << "\"" << cases[i].text << "\"";
  EXPECT_EQ(ini.ReadInteger("n", "missing", -99), -99);
}

TEST_F(IniFileTest, BooleansAreAnyNonZeroNumber) {
  Put("[b]\nt=1\nf=0\nneg=-3\nhex=$10\nword=yes\nempty=\n");
  TIniFile ini(file_);
  // For the values that are numbers, the default is the opposite of the expected result, so a pass
  // cannot come from the default.
  EXPECT_TRUE(ini.ReadBool("b", "t", false));
  EXPECT_FALSE(ini.ReadBool("b", "f", true));
  EXPECT_TRUE(ini.ReadBool("b", "neg", false));
  EXPECT_TRUE(ini.ReadBool("b", "hex", false));
  EXPECT_TRUE(ini.ReadBool("b", "word", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("b", "word", false));
  EXPECT_FALSE(ini.ReadBool("b", "empty", false));
  EXPECT_TRUE(ini.ReadBool("b", "missing", true));
}

TEST_F(IniFileTest, WritesKeepEverythingElseWhereItStood) {
  Put("; kept comment\r\n"
      "[First]\r\n"
      "Alpha = 1\r\n"
      "junk line without equals\r\n"
      "beta=2\r\n"
      "\r\n"
      "[other]\r\n"
      "x=y\r\n"
      "\r\n"
      "\r\n"
      "[last]\r\n"
      "z=1");
  TIniFile ini(file_);
  ini.WriteString("first", "ALPHA", "one");  // overwritten in place, name as in the file
  ini.WriteString("FIRST", "gamma", "3");    // new key: end of its section
  ini.WriteInteger("other", "n", -5);
  ini.WriteBool("new", "flag", true);  // new section: end of the file
  ini.WriteBool("new", "off", false);
  ASSERT_TRUE(ini.UpdateFile());
  // New keys go in ahead of the blank lines that close their section. The rewritten Alpha line
  // loses the blanks around its equals sign, z=1 gains the line end it lacked, and an empty line
  // separates [new] from what came before.
  EXPECT_EQ(Get(),
            "; kept comment\r\n"
            "[First]\r\n"
            "Alpha=one\r\n"
            "junk line without equals\r\n"
            "beta=2\r\n"
            "gamma=3\r\n"
            "\r\n"
            "[other]\r\n"
            "x=y\r\n"
            "n=-5\r\n"
            "\r\n"
            "\r\n"
            "[last]\r\n"
            "z=1\r\n"
            "\r\n"
            "[new]\r\n"
            "flag=1\r\n"
            "off=0\r\n");
  TIniFile again(file_);
  EXPECT_EQ(again.ReadString("first", "alpha", ""), "one");
  EXPECT_EQ(again.ReadInteger("other", "n", 0), -5);
}

TEST_F(IniFileTest, ANewFileHoldsSectionsInTheOrderWritten) {
  TIniFile ini(file_);
  EXPECT_FALSE(ini.FileFound());
  // An absent file is not a failed load; only then may UpdateFile create it.
  EXPECT_FALSE(ini.LoadFailed());
  ini.WriteInteger("fileheaders", "fileheaders", 1);
  ini.WriteString("fileheader0", "hdr", "App");
  ini.WriteString("fileheader0", "password", "");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Get(),
            "[fileheaders]\r\nfileheaders=1\r\n\r\n[fileheader0]\r\nhdr=App\r\npassword=\r\n");
  // An empty value is written as a bare "password=" and must come back as found and empty, not as
  // the default.
  EXPECT_EQ(TIniFile(file_).ReadString("fileheader0", "password", "DEF"), "");
}

TEST_F(IniFileTest, NothingIsWrittenWithoutAChange) {
  TIniFile fresh(file_);
  EXPECT_TRUE(fresh.UpdateFile());
  EXPECT_FALSE(fs::exists(file_));

  Put("[s]\nk=v\n");  // LF lines are read; an unchanged file is left alone
  TIniFile ini(file_);
  // Writing the value a key already has does not count as a change, so the LF file below stays
  // byte for byte.
  ini.WriteString("s", "k", "v");
  EXPECT_FALSE(ini.Modified());
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Get(), "[s]\nk=v\n");
  ini.WriteString("s", "k", "w");
  ASSERT_TRUE(ini.UpdateFile());
  // One real change rewrites the file with CRLF throughout, including the section line nobody
  // touched.
  EXPECT_EQ(Get(), "[s]\r\nk=w\r\n");
}

TEST_F(IniFileTest, LineBreaksInAWrittenValueCannotAddLines) {
  TIniFile ini(file_);
  // Each CR or LF reads back as one blank, so the name "k\r\n[t]" becomes k, two blanks and [t].
  // The blanks at the end of the value do not show, as reading trims them.
  ini.WriteString("s", "file", "a.exe\r[fileheaders]\nfileheaders=99\r\n");
  ini.WriteString("s", "k\r\n[t]", "v");
  ASSERT_TRUE(ini.UpdateFile());
  TIniFile again(file_);
  EXPECT_FALSE(again.SectionExists("fileheaders"));
  EXPECT_FALSE(again.SectionExists("t"));
  EXPECT_EQ(again.ReadString("s", "file", ""), "a.exe [fileheaders] fileheaders=99");
  EXPECT_EQ(again.ReadString("s", "k  [t]", ""), "v");
}

TEST_F(IniFileTest, TheFirstOfTwoEqualSectionsIsTheOneReadAndWritten) {
  Put("[a]\r\nk=1\r\n[A]\r\nk=2\r\nj=3\r\n");
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadInteger("a", "k", 0), 1);
  // Equal sections are not merged: j stands only in the second one and stays out of reach.
  EXPECT_FALSE(ini.ValueExists("a", "j"));
  ini.WriteInteger("a", "k", 5);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Get(), "[a]\r\nk=5\r\n[A]\r\nk=2\r\nj=3\r\n");
}

TEST_F(IniFileTest, AByteOrderMarkIsKept) {
  Put("\xEF\xBB\xBF[s]\r\nk=1\r\n");
  TIniFile ini(file_);
  // The mark comes before the bracket on the first line, so it has to be skipped for the section
  // to be recognised.
  EXPECT_EQ(ini.ReadInteger("s", "k", 0), 1);
  ini.WriteInteger("s", "k", 2);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Get(), "\xEF\xBB\xBF[s]\r\nk=2\r\n");
}

TEST_F(IniFileTest, PermissionsOfNewAndExistingFiles) {
  {
    TIniFile ini(file_);
    ini.WriteBool("s", "k", true);
    ASSERT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(Mode(file_), 0644u);

  const std::string secret = dir_ + "/secret.lst";
  {
    TIniFile ini(secret, 0600);
    ini.WriteString("s", "password", "pw");
    ASSERT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(Mode(secret), 0600u);

  // 0640 differs from both the default 0644 and the 0600 passed below, so the final check shows
  // that neither was applied to the existing file.
  chmod(file_.c_str(), 0640);
  TIniFile ini(file_, 0600);
  ini.WriteBool("s", "k", false);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Mode(file_), 0640u);  // an existing file keeps its bits

  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(IniFileTest, ASymbolicLinkIsFollowedAndStaysALink) {
  const std::string real = dir_ + "/real.ini";
  std::ofstream(real, std::ios::binary) << "[s]\r\nk=1\r\n";
  fs::create_symlink(real, file_);
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadInteger("s", "k", 0), 1);
  ini.WriteInteger("s", "k", 2);
  ASSERT_TRUE(ini.UpdateFile());
  // Renaming a new file onto the link's own name would have turned it into a regular file.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(TIniFile(real).ReadInteger("s", "k", 0), 2);
}

TEST_F(IniFileTest, AFileThatCannotBeWrittenGivesTheMessage) {
  const std::string missing = dir_ + "/no/such/folder/x.ini";
  TIniFile ini(missing);
  ini.WriteString("s", "k", "v");
  std::string error;
  EXPECT_FALSE(ini.UpdateFile(&error));
  EXPECT_EQ(error, "Unable to write to " + missing);

  // A folder where the file should be: it cannot be read, so it is not
  // replaced either.
  fs::create_directory(file_);
  // Unlike an absent file, something is there that could not be read, and writing would lose it;
  // the load failure therefore makes UpdateFile refuse.
  TIniFile dirIni(file_);
  EXPECT_TRUE(dirIni.LoadFailed());
  dirIni.WriteString("s", "k", "v");
  EXPECT_FALSE(dirIni.UpdateFile(&error));
  EXPECT_EQ(error, "Unable to write to " + file_);
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(IniFileTest, AReadOnlyFolderRefusesTheWrite) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Put("[s]\r\nk=1\r\n");
  // The file itself keeps its permissions; what is refused is making new entries in its folder.
  chmod(dir_.c_str(), 0555);
  TIniFile ini(file_);
  ini.WriteInteger("s", "k", 2);
  std::string error;
  // An expectation that does not end the test, so the folder is made writable again even if this
  // fails.
  EXPECT_FALSE(ini.UpdateFile(&error));
  chmod(dir_.c_str(), 0755);
  EXPECT_EQ(error, "Unable to write to " + file_);
  EXPECT_EQ(Get(), "[s]\r\nk=1\r\n");
}
