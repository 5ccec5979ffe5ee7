// The information requests over real sockets, against real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"
#include "server/protocol/file_fact_cache.h"
#include "session_fixture.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

class Requests : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    TFormatSettings f;
    f.ShortDateFormat = "yyyy-mm-dd";
    f.LongTimeFormat = "hh:nn:ss";
    f.DecimalSeparator = '.';
    SetFormatSettings(f);
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "Europe/Helsinki", 1);
    tzset();
    logFile_ = Home() + "-requests.log";
    Server().RequestLog.SetFilename(logFile_);
    AddHeader({.Name = "h", .Home = Home()});
  }

  void TearDown() override {
    Server().RequestLog.SetFilename("");
    std::remove(logFile_.c_str());
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    SessionFixture::TearDown();
  }

  // The log file's lines without their time stamps.
  std::vector<std::string> FileLines() {
    std::vector<std::string> lines, out;
    LoadTextLines(logFile_, lines);
    for (const auto& l : lines) {
      const size_t at = l.find("> ");
      out.push_back(at == std::string::npos ? l : l.substr(at + 2));
    }
    return out;
  }

  void SetLocalMTime(const std::string& path, TDateTime local) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = DateTimeToUnix(local);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  testutil::FormatSettingsGuard formats_;
  bool hadTz_ = false;
  std::string oldTz_;
  std::string logFile_;
};

// Contents whose CRC-32 satisfies `want`, found by counting.
std::string ContentWithCrc(bool (*want)(uint32_t)) {
  for (uint32_t i = 0;; ++i) {
    const std::string s = "n" + std::to_string(i);
    if (want(BufferCrc32(s.data(), s.size()))) return s;
  }
}

}  // namespace

TEST_F(Requests, SizeOfASparseFileBeyondFourGiB) {
  const std::string path = WriteFile("big.iso", "");
  ASSERT_EQ(truncate(path.c_str(), int64_t{5} << 30), 0);
  EXPECT_EQ(Ask({"h", "GETSIZE", "big.iso"}), "YES 5368709120");
  const std::string line = Peer() + ":h> \"big.iso\" file size is 5.00 GB.";
  EXPECT_EQ(Logs(), Lines({line}));
  EXPECT_EQ(FileLines(), Lines({line}));
  const auto t = HeaderSnapshot();
  EXPECT_EQ(t[0].LastAction, "SIZE");
  EXPECT_EQ(t[0].LastFile, "big.iso");
  EXPECT_EQ(t[0].LastIp, "127.0.0.1");
  EXPECT_EQ(t[0].Count, 0);
}

TEST_F(Requests, ChecksumDigits) {
  const std::string small = ContentWithCrc([](uint32_t c) { return c < 0x10000; });
  const std::string seven =
      ContentWithCrc([](uint32_t c) { return c >= 0x1000000 && c < 0x10000000; });
  WriteFile("small.bin", small);
  WriteFile("seven.bin", seven);
  WriteFile("known.bin", "123456789");
  WriteFile("empty.bin", "");
  char expected[16];
  std::snprintf(expected, sizeof expected, "%04X", BufferCrc32(small.data(), small.size()));
  EXPECT_EQ(Ask({"h", "GETCRC32", "small.bin"}), std::string("YES ") + expected);
  ASSERT_EQ(std::string(expected).size(), 4u);
  const std::string reply = Ask({"h", "GETCRC32", "seven.bin"});
  EXPECT_EQ(reply.size(), 4u + 7u) << reply;
  EXPECT_NE(reply[4], '0');
  EXPECT_EQ(Ask({"h", "GETCRC32", "known.bin"}), "YES CBF43926");
  EXPECT_EQ(Ask({"h", "GETCRC32", "empty.bin"}), "YES 0000");
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_NE(logs[2].find(":h> \"known.bin\" file checksum CBF43926."), std::string::npos);
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "CRC32");
}

// A checksum asked again is answered from the kept value: the same reply,
// log line and table entry, and a file changed under the same name (in
// place with its size and time put back, or replaced by a rename) gets its
// new checksum.
TEST_F(Requests, ChecksumOfAChangedFileIsNeverAnsweredFromTheCache) {
  // Kept at once: the files below are changed right after they are summed.
  ClearFileFactCache(kFileFactEntries, std::chrono::nanoseconds(0));
  struct Case {
    const char* what;
    void (*change)(const std::string& path, const std::string& next);
  };
  const Case cases[] = {
      {"rewritten in place, time put back",
       [](const std::string& path, const std::string& next) {
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         std::ofstream(path, std::ios::binary | std::ios::in) << next;
         const timespec times[2] = {st.st_mtim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"replaced by a rename over it",
       [](const std::string& path, const std::string& next) {
         std::ofstream(path + ".new", std::ios::binary) << next;
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "setup" + std::to_string(++n) + ".exe";
    const std::string path = WriteFile(name, "123456789");
    EXPECT_EQ(Ask({"h", "GETCRC32", name}), "YES CBF43926");
    EXPECT_EQ(Ask({"h", "GETCRC32", name}), "YES CBF43926");
    c.change(path, "abcdefghi");
    const uint32_t next = BufferCrc32("abcdefghi", 9);
    char expected[16];
    std::snprintf(expected, sizeof expected, "YES %04X", next);
    // The kernel may stamp two changes within one clock tick alike; the
    // shipped settle time covers that, and this test changes again.
    for (int tries = 0; tries < 100 && Ask({"h", "GETCRC32", name}) != expected; ++tries) {
      c.change(path, "abcdefghi");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Ask({"h", "GETCRC32", name}), expected);
  }
  const auto logs = Logs();
  ASSERT_GE(logs.size(), 6u);
  EXPECT_NE(logs[1].find(":h> \"setup1.exe\" file checksum CBF43926."), std::string::npos);
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "CRC32");
  ClearFileFactCache();
}

TEST_F(Requests, DateAndDateTimeInLocalTime) {
  const std::string path = WriteFile("setup.exe", "x");
  SetLocalMTime(path, EncodeDateTime(2008, 1, 1, 15, 30, 1));  // odd second
  EXPECT_EQ(Ask({"h", "GETDATE", "setup.exe"}), "YES 39448");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> \"setup.exe\" file date 2008-01-01 (39448)."}));
  const std::string text = FloatToStr(EncodeDateTime(2008, 1, 1, 15, 30, 0), '.');
  EXPECT_EQ(Ask({"h", "GETDATETIME", "setup.exe"}), "YES " + text);
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> \"setup.exe\" file datetime 2008-01-01 15:30:00 (" +
                           text + ")"}));
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "DATETIME");

  // A decimal comma goes on the wire as it is.
  TFormatSettings f = GetFormatSettings();
  f.DecimalSeparator = ',';
  SetFormatSettings(f);
  std::string comma = text;
  ReplaceChar(comma, '.', ',');
  EXPECT_EQ(Ask({"h", "GETDATETIME", "setup.exe"}), "YES " + comma);
  Logs();

  // At midnight the log shows only the date.
  SetLocalMTime(path, EncodeDateTime(2010, 6, 15));
  EXPECT_EQ(Ask({"h", "GETDATETIME", "setup.exe"}), "YES 40344");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> \"setup.exe\" file datetime 2010-06-15 (40344)"}));
}

TEST_F(Requests, BuildOfAVersionedInstaller) {
  testutil::WriteBytes(Home() + "/setup.exe", testutil::MakeVersionedPe(2, 5, 0, 117));
  EXPECT_EQ(Ask({"h", "GETBUILD", "setup.exe"}), "YES 117");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> \"setup.exe\" build 117"}));
}

TEST_F(Requests, BuildOfTheServerItself) {
  const std::string bin = TARNHOLD_BIN;
  AddHeader({.Name = "bin", .Home = bin.substr(0, bin.rfind('/'))});
  EXPECT_EQ(Ask({"bin", "GETBUILD", "tarnhold"}), "YES 1");
}

TEST_F(Requests, BuildOfAFileWithoutVersionIsZero) {
  WriteFile("readme.txt", "no version here");
  EXPECT_EQ(Ask({"h", "GETBUILD", "readme.txt"}), "YES 0");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> \"readme.txt\" build 0"}));
  EXPECT_EQ(FileLines(), Lines({Peer() + ":h> \"readme.txt\" build 0"}));
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "BUILD");
}

TEST_F(Requests, BuildOfAReleaseFromItsBuildFile) {
  // A release that is no program carries its build in a line beside it.
  struct Case {
    const char* Text;
    const char* Answer;
    const char* Note;
  } cases[] = {
      {"118\n", "118", " (from \"app.tar.gz.build\")"},
      {"2.5.0.119", "119", " (from \"app.tar.gz.build\")"},
      {"  120 \r\nignored\r\n", "120", " (from \"app.tar.gz.build\")"},
      {"65535", "65535", " (from \"app.tar.gz.build\")"},
      {"65536", "0", " (\"app.tar.gz.build\" holds no build number)"},
      {"2.5.117", "0", " (\"app.tar.gz.build\" holds no build number)"},
      {"build 7", "0", " (\"app.tar.gz.build\" holds no build number)"},
      {"", "0", " (\"app.tar.gz.build\" holds no build number)"},
  };
  WriteFile("app.tar.gz", "not a program");
  for (const Case& c : cases) {
    WriteFile("app.tar.gz.build", c.Text);
    EXPECT_EQ(Ask({"h", "GETBUILD", "app.tar.gz"}), std::string("YES ") + c.Answer) << c.Text;
    EXPECT_EQ(Logs(), Lines({Peer() + ":h> \"app.tar.gz\" build " + c.Answer + c.Note})) << c.Text;
  }

  // A version block wins over a build file; neither answers 0 as before.
  testutil::WriteBytes(Home() + "/setup.exe", testutil::MakeVersionedPe(2, 5, 0, 117));
  WriteFile("setup.exe.build", "200");
  EXPECT_EQ(Ask({"h", "GETBUILD", "setup.exe"}), "YES 117");
  WriteFile("plain.deb", "no version");
  EXPECT_EQ(Ask({"h", "GETBUILD", "plain.deb"}), "YES 0");
  Logs();

  // A build file is read beneath the home like every file of a request: a
  // link out of it counts as no build file.
  testutil::TempDir outside;
  const std::string secret = outside.File("secret", "300");
  WriteFile("linked.run", "#!/bin/sh\n");
  std::filesystem::create_symlink(secret, Home() + "/linked.run.build");
  EXPECT_EQ(Ask({"h", "GETBUILD", "linked.run"}), "YES 0");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> \"linked.run\" build 0"}));
}

TEST_F(Requests, ListingsOfAFolderAndItsTree) {
  WriteFile("a.exe", "1");
  WriteFile("notes.txt", "2");
  WriteFile("README", "3");
  WriteFile(".h.dat", "4");
  WriteFile("sub/b.dat", "5");
  WriteFile("sub/deeper/c.bin", "6");
  WriteFile(".hidden/d.dat", "7");
  WriteFile("z.zip", "8");
  const std::string h = Home();

  EXPECT_EQ(Ask({"h", "GETLIST", ""}), "YES 3 " + h + "/a.exe " + h + "/notes.txt " + h + "/z.zip");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> List directory \"" + h + "/\", 3 items."}));
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "LIST");

  // A plain file name lists its folder; so does a name that does not exist.
  EXPECT_EQ(Ask({"h", "GETLIST", "nothing.here"}),
            "YES 3 " + h + "/a.exe " + h + "/notes.txt " + h + "/z.zip");
  Logs();

  // Depth first: the subfolder's files come where the subfolder was met.
  EXPECT_EQ(Ask({"h", "GETFOLDER", ""}), "YES 5 " + h + "/a.exe " + h + "/notes.txt " + h +
                                             "/sub/b.dat " + h + "/sub/deeper/c.bin " + h +
                                             "/z.zip");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> List directory \"" + h + "/\", 5 items."}));
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "FOLDER");

  // A subfolder named with a trailing delimiter of either kind; the log
  // names the home directory all the same.
  for (const char* name : {"sub\\", "sub/"}) {
    EXPECT_EQ(Ask({"h", "GETLIST", name}), "YES 1 " + h + "/sub/b.dat") << name;
    EXPECT_EQ(Logs(), Lines({Peer() + ":h> List directory \"" + h + "/\", 1 items."}));
  }
  EXPECT_EQ(Ask({"h", "GETFOLDER", "sub\\"}),
            "YES 2 " + h + "/sub/b.dat " + h + "/sub/deeper/c.bin");
  Logs();

  // A missing folder.
  EXPECT_EQ(Ask({"h", "GETLIST", "gone\\"}), "ERR");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> Failed to locate directory (" + h + "/gone)."}));
}

// A listing longer than the server sends at once arrives whole and in
// order; names outside US-ASCII come with one "?" per character.
TEST_F(Requests, LargeListingArrivesWhole) {
  const std::string pad(100, 'n');
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) names.push_back("f" + std::to_string(1000 + i) + pad + ".bin");
  names.push_back("zåäö.txt");
  for (const std::string& name : names) WriteFile("big/" + name, "");
  const std::string h = Home();
  std::string expected = "YES " + std::to_string(names.size());
  for (size_t i = 0; i + 1 < names.size(); ++i) expected += " " + h + "/big/" + names[i];
  expected += " " + h + "/big/z???.txt";
  EXPECT_EQ(Ask({"h", "GETFOLDER", "big/"}), expected);
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> List directory \"" + h + "/\", 1501 items."}));
}

TEST_F(Requests, ListingWithoutFileNameWrapsTheLastFile) {
  WriteFile("setup.exe", "1");
  Ask({"h", "GETSIZE", "setup.exe"});
  Ask({"h", "GETLIST", ""});
  EXPECT_EQ(HeaderSnapshot()[0].LastFile, "(setup.exe)");
  Ask({"h", "GETLIST", "sub/.."});
  EXPECT_EQ(HeaderSnapshot()[0].LastFile, "((setup.exe))");
}

TEST_F(Requests, MessageTexts) {
  WriteFile("setup.exe", "1");
  WriteFile("setup.exe.txt", "First line\r\nSecond line\nThird line");
  EXPECT_EQ(Ask({"h", "GETMESSAGE", "setup.exe"}), "YES First line Second line Third line ");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> Message \"setup.exe\""}));
  EXPECT_TRUE(FileLines().empty());  // the queue only
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "MESSAGE");

  WriteFile("empty.exe", "1");
  WriteFile("empty.exe.txt", "");
  EXPECT_EQ(Ask({"h", "GETMESS", "empty.exe"}), "YES ");
  Logs();

  // No message file: "ERR", nothing logged, nothing recorded.
  WriteFile("plain.exe", "1");
  const auto before = HeaderSnapshot()[0];
  EXPECT_EQ(Ask({"h", "GETMESSAGE", "plain.exe"}), "ERR");
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(HeaderSnapshot()[0].LastFile, before.LastFile);
  EXPECT_EQ(HeaderSnapshot()[0].LastTime, before.LastTime);
}

TEST_F(Requests, MessageLinesTravelAsAscii) {
  WriteFile("app.exe", "1");
  WriteFile("app.exe.txt", "Nytt i versionen: Åtgärder\n");
  EXPECT_EQ(Ask({"h", "GETMESSAGE", "app.exe"}), "YES Nytt i versionen: ?tg?rder ");
}

TEST_F(Requests, LogFileThatCannotBeWrittenIsReportedOnce) {
  WriteFile("a.exe", "1");
  // A device is no log file: it is not even opened (writing to /dev/full
  // would fail with "no space left" at every line).
  Server().RequestLog.SetFilename("/dev/full");
  EXPECT_EQ(Ask({"h", "GETSIZE", "a.exe"}), "YES 1");
  EXPECT_EQ(Ask({"h", "GETSIZE", "a.exe"}), "YES 1");
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1], "Failed to open log file (/dev/full)");
}
