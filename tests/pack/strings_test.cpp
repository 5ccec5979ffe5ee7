/*
 * Checks the text helpers: sizes, durations, padded numbers, searching, wildcard masks, case
 * folding, text files, paths and tick differences. Most tests walk a table of inputs and expected
 * results, and the streamed message names the row that failed. Size texts depend on the decimal
 * separator in the shared format settings, so those tests put their own settings in force first.
 * The wildcard and folding tests share one table of valid and broken UTF-8, and the file tests
 * write their input into a temporary folder and read it back through the loader and the counter.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"
#include "tests/support/utf8_cases.h"

namespace fs = std::filesystem;

namespace {

class PointLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    TFormatSettings f;
    f.DecimalSeparator = '.';
    SetFormatSettings(f);
  }
  // As a member, the guard is constructed before SetUp changes the settings and destroyed after
  // the test body has run.
  testutil::FormatSettingsGuard formats_;
};

using testutil::TempDir;

}  // namespace

using SizeText = PointLocale;

// The unit is picked before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
// and 1023.999 rounds to 1024.00. 1152 / 1024 is exactly 1.125, and the half goes up to 1.13. GB
// is the largest unit, hence 5120.00 GB for 5 << 40. Negative numbers stay in bytes, down to
// INT64_MIN, which has no positive counterpart to convert.
TEST_F(SizeText, PowersOf1024Inclusive) {
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 Byte(s)"},
      {1023, "1023 Byte(s)"},
      {1024, "1.00 KB"},
      {1152, "1.13 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {int64_t{5} << 40, "5120.00 GB"},
      {3221225472, "3.00 GB"},
      {-1, "-1 Byte(s)"},
      {INT64_MIN, "-9223372036854775808 Byte(s)"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeToText(c.n), c.text) << c.n;
}

TEST(SizeTextComma, UsesTheDecimalSeparator) {
  TFormatSettings f;
  f.DecimalSeparator = ',';
  const testutil::FormatSettingsGuard formats(f);
  EXPECT_EQ(SizeToText(1536), "1,50 KB");
}

// The argument is in days, and hours run on past 24 instead of wrapping: 2.5 days give 60 hours,
// and one day plus 2:03:04 gives 26:03:04. Since 59 / 86400 has no exact double, the last case
// would catch a conversion that drops to 58 seconds.
TEST(DurationText, Cases) {
  EXPECT_EQ(DurationToText(0.0), "0:00:00");
  EXPECT_EQ(DurationToText(2.5), "60:00:00");
  EXPECT_EQ(DurationToText(1 + (2 * 3600 + 3 * 60 + 4) / 86400.0), "26:03:04");
  EXPECT_EQ(DurationToText(59.0 / 86400.0), "0:00:59");
}

// The width counts digits without the sign, so -5 at width 2 becomes -05. Longer numbers are not
// cut, and a zero or negative width pads nothing.
TEST(IntDigits, PadsAfterTheSign) {
  EXPECT_EQ(IntToDigits(2, 5), "05");
  EXPECT_EQ(IntToDigits(2, -5), "-05");
  EXPECT_EQ(IntToDigits(2, 123), "123");
  EXPECT_EQ(IntToDigits(0, -42), "-42");
  EXPECT_EQ(IntToDigits(-3, 7), "7");
}

TEST(ReplaceCharTest, ReplacesEveryOccurrence) {
  std::string s = "a\\b\\c";
  ReplaceChar(s, '\\', '/');
  EXPECT_EQ(s, "a/b/c");
}

// Positions count from 1 and 0 means not found. A start of 0 searches from the beginning, the
// start position itself is included ("c" from 3 is found at 3), and an empty search text is never
// found.
TEST(PosFromTest, Cases) {
  struct Case {
    const char* sub;
    const char* s;
    bool ignoreCase;
    int from;
    int expected;
  } cases[] = {
      {"b", "abcb", false, 0, 2},  {"b", "abcb", false, 3, 4}, {"b", "abcb", false, 5, 0},
      {"B", "abcb", false, 1, 0},  {"B", "abcb", true, 1, 2},  {"", "abc", false, 1, 0},
      {"c", "abc", false, 3, 3},   {"x", "", false, 1, 0},     {"ä", "XÄ", true, 1, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PosFrom(c.sub, c.s, c.ignoreCase, c.from), c.expected)
        << c.sub << " in " << c.s << " from " << c.from;
}

// Either argument may hold the wildcards, so each row is also run swapped. A mask must cover the
// whole text, which is why "*.txt" refuses "a.txt.bak", and "*.*" insists on a dot, so "readme"
// fails.
TEST(Wildcards, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"file.exe", "*.*", true},  {"readme", "*.*", false}, {"", "*.*", false},
      {"", "*", true},            {"", "**", true},         {"", "?", false},
      {"", "", true},             {"ac", "a*c", true},      {"a.txt.bak", "*.txt", false},
      {"ÅB", "åb", true},         {"ÅB", "?B", true},       {"abc", "A?C", true},
      {"abc", "a*", true},        {"abc", "*b", false},     {"x", "", false},
      {"*", "", true},            {"a*c", "abbbc", true},   {"setup.EXE", "*.exe", true},
      {".hidden", "*.*", true},   {"a.b.c", "*.c", true},   {"ab", "a**b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
    EXPECT_EQ(WildcardMatch(c.b, c.a), c.match) << c.b << " / " << c.a << " (swapped)";
  }
}

// "?" stands for one piece of the text, valid character or not; invalid
// pieces are characters of their own that only match themselves.
TEST(Wildcards, QuestionMarkTakesOneUtf8Piece) {
  for (const auto& c : testutil::Utf8Cases()) {
    // Each table entry needs at least one piece: with n at 0, the n - 1 below would wrap to a huge
    // length.
    const size_t n = c.Pieces.size();
    EXPECT_TRUE(WildcardMatch(c.Bytes, std::string(n, '?'))) << c.Name;
    EXPECT_FALSE(WildcardMatch(c.Bytes, std::string(n + 1, '?'))) << c.Name;
    EXPECT_FALSE(WildcardMatch(c.Bytes, std::string(n - 1, '?'))) << c.Name;
    EXPECT_TRUE(WildcardMatch("<" + c.Bytes + ">", "<*>")) << c.Name;
    EXPECT_TRUE(WildcardMatch(c.Bytes, c.Bytes)) << c.Name;
  }
  // Cut-off sequences are compared byte for byte: two different stumps do not match, nor does a
  // lone lead byte match the full letter that starts with it.
  EXPECT_FALSE(WildcardMatch("\xE2\x82", "\xE2\x83"));
  EXPECT_FALSE(WildcardMatch("\xC3", "\xC3\x85"));
}

// Letters fold wherever they stand; invalid pieces stay as they are and
// never swallow the letter after them.
TEST(CaseFolding, FoldsLettersAroundEveryUtf8Piece) {
  // Builds the expected text independently of the code under test, shifting ASCII letters by 32
  // and leaving bytes from 0x80 up alone.
  auto fold = [](const std::string& bytes, bool lower) {
    std::string out;
    for (char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (lower && b >= 'A' && b <= 'Z') ch = static_cast<char>(b + 32);
      if (!lower && b >= 'a' && b <= 'z') ch = static_cast<char>(b - 32);
      out += ch;
    }
    return out;
  };
  for (const auto& c : testutil::Utf8Cases()) {
    // The table's Nordic letters are a capital A ring and a small a umlaut;
    // each folds through its second byte.
    std::string lower = fold(c.Bytes, true), upper = fold(c.Bytes, false);
    // Each replacement removes the match it found, so the search ends once no unfolded letter is
    // left.
    for (size_t at; (at = lower.find("\xC3\x85")) != std::string::npos;) lower[at + 1] = '\xA5';
    for (size_t at; (at = upper.find("\xC3\xA4")) != std::string::npos;) upper[at + 1] = '\x84';
    EXPECT_EQ(LowerCaseNordic("A" + c.Bytes + "B"), "a" + lower + "b") << c.Name;
    EXPECT_EQ(UpperCaseNordic("a" + c.Bytes + "b"), "A" + upper + "B") << c.Name;
  }
}

// The text has no "b", so the match must fail, and a matcher that backtracks through every star
// would try an enormous number of ways to share out the 200 letters first.
TEST(Wildcards, ManyStarsStayFast) {
  const std::string text(200, 'a');
  const std::string mask = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WildcardMatch(text, mask));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(TextFiles, LoadsLinesWithEveryBreak) {
  TempDir dir;
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadTextLines(dir.File("a.txt", "one\r\ntwo\nthree\rfour"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
  // A break at the very end adds no empty line, while the doubled one in the middle does.
  ASSERT_TRUE(LoadTextLines(dir.File("b.txt", "x\r\n\r\ny\r\n"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "", "y"}));
  // The explicit length keeps the NUL in the file; loading stops there, so "cd" is lost.
  ASSERT_TRUE(LoadTextLines(dir.File("z.txt", std::string("ab\0cd\r\n", 7)), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"ab"}));

  std::string text = "stale";
  EXPECT_TRUE(LoadTextFile(dir.File("c.txt", "last line without break"), text));
  // LoadTextFile ends the last line with CR LF even where the file has no break. An empty file
  // stays empty, and a failed load clears the old text.
  EXPECT_EQ(text, "last line without break\r\n");
  EXPECT_TRUE(LoadTextFile(dir.File("e.txt", ""), text));
  EXPECT_EQ(text, "");
  text = "stale";
  EXPECT_FALSE(LoadTextFile(dir.Path() + "/missing.txt", text));
  EXPECT_EQ(text, "");
}

TEST(TextFiles, CountingAgreesWithLoading) {
  TempDir dir;
  // Breaks of every kind, and a CR LF split across the counter's 64 KiB
  // pieces.
  std::string acrossPieces(65535, 'x');
  // The CR is byte 65536, the last of the first piece, and the LF opens the second. Counting them
  // as two breaks would give three lines instead of two.
  acrossPieces += "\r\ny\r";
  const std::string texts[] = {"",        "a",           "a\r\n",     "\r\r\n",     "a\n\nb",
                               "\n",      "x\r\n\r\ny\r\n", "one\rtwo",  std::string("ab\0cd\n", 6),
                               std::string("\0", 1), acrossPieces};
  int n = 0;
  for (const std::string& text : texts) {
    const std::string path = dir.File("t" + std::to_string(n++), text);
    std::vector<std::string> lines;
    ASSERT_TRUE(LoadTextLines(path, lines));
    const TFileDescriptor fd(open(path.c_str(), O_RDONLY));
    // Starting at -1 keeps an untouched result from passing as the 0 of an empty file.
    int64_t count = -1;
    ASSERT_TRUE(CountTextLines(fd.Get(), count));
    EXPECT_EQ(count, static_cast<int64_t>(lines.size())) << n;
  }
}

TEST(TextFiles, FoldersFifosAndDevicesAreNoTextFiles) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.Path() + "/folder");
  for (const std::string& path : {dir.Path() + "/folder", fifo, std::string("/dev/null")}) {
    std::vector<std::string> lines{"stale"};
    EXPECT_FALSE(LoadTextLines(path, lines)) << path;
    EXPECT_TRUE(lines.empty());
    // Without O_NONBLOCK, opening the FIFO for reading would wait for a writer that never comes.
    const TFileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK));
    int64_t count = 0;
    EXPECT_FALSE(CountTextLines(fd.Get(), count)) << path;
  }
}

TEST(TextFiles, UnreadableFileGivesUpAfterTenTries) {
  // Root ignores the permission bits, so the load would succeed and there would be no retries to
  // time.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string p = dir.File("locked.txt", "secret\n");
  chmod(p.c_str(), 0);
  std::vector<std::string> lines;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(LoadTextLines(p, lines));
  // The minimum time shows that the loader waited between tries instead of failing at the first.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST(Paths, WithTrailingSlash) {
  // An empty path must stay empty, as a slash added to it would name the root folder.
  EXPECT_EQ(WithTrailingSlash(""), "");
  EXPECT_EQ(WithTrailingSlash("/srv/up/"), "/srv/up/");
  EXPECT_EQ(WithTrailingSlash("/srv/up"), "/srv/up/");
}

TEST(Paths, NordicFolding) {
  EXPECT_EQ(LowerCaseNordic("ÅÄÖÜ"), "åäöü");
  EXPECT_EQ(UpperCaseNordic("åäöü"), "ÅÄÖÜ");
  // É is outside the folded letters and passes through unchanged both ways.
  EXPECT_EQ(LowerCaseNordic("É"), "É");
  EXPECT_EQ(UpperCaseNordic("é"), "é");
  EXPECT_EQ(LowerCaseNordic("SetUp.EXE"), "setup.exe");
}

// A name that begins with the folder's last part is joined without repeating it:
// "updates/new/x.exe" under "/data/updates/" has one "updates". The overlap needs something after
// the slash, so "b" and "b/" are simply appended. ".." is kept as written.
TEST(Paths, MergePath) {
  struct Case {
    const char* folder;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/up/", "x.exe", "/up/x.exe"},
      {"/up/", "/UP/x.exe", "/UP/x.exe"},
      {"/data/updates/", "updates/new/x.exe", "/data/updates/new/x.exe"},
      {"/a/b/", "b", "/a/b/b"},
      {"/a/b/", "", "/a/b/"},
      {"/a/b/", "b/", "/a/b/b/"},
      {"/a/b/", "../x", "/a/b/../x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MergePath(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
}

TEST(Ticks, ElapsedAcrossAWrap) {
  EXPECT_EQ(ElapsedTicks(10, 30), 20u);
  // Across the wrap the count is 15 up to 0xFFFFFFFF plus 16 from zero, giving 31, where plain
  // unsigned subtraction gives 32.
  EXPECT_EQ(ElapsedTicks(0xFFFFFFF0u, 0x10u), 31u);
  EXPECT_EQ(ElapsedTicks(5, 5), 0u);
}
