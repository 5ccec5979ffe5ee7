#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <thread>

#include "pack/Vela_logfile.h"
#include "pack/Vela_strings.h"
#include "platform/formatsettings.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"

using testutil::ReadAll;
using testutil::TempDir;

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  LoadTextLines(path, lines);
  return lines;
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path() + "/fileserverlog.txt";
    log_.SetTimeStamp(false);
    log_.OnCloseLog = [this](TVela_logfile*) { ++closes_; };
    log_.OnOpenFailed = [this](TVela_logfile*) { ++openFailures_; };
  }
  TempDir dir_;
  std::string path_;
  int closes_ = 0, openFailures_ = 0;  // before log_, whose end still counts
  TVela_logfile log_;
};

}  // namespace

TEST_F(LogFile, DefaultsAndPlainLinesWithCrLf) {
  TVela_logfile fresh;
  EXPECT_EQ(fresh.Filename(), "");
  EXPECT_EQ(fresh.MaxLines(), 0);
  EXPECT_TRUE(fresh.TimeStamp());
  EXPECT_EQ(fresh.LineCount(), 0);

  dir_.File("fileserverlog.txt", "old line\r\n");
  log_.SetFilename(path_);
  EXPECT_EQ(log_.LineCount(), 1);
  EXPECT_TRUE(log_.Add("127.0.0.1 [setup] > \"setup.exe\" build 117"));
  EXPECT_TRUE(log_.Add(""));  // nothing
  EXPECT_EQ(ReadAll(path_), "old line\r\n127.0.0.1 [setup] > \"setup.exe\" build 117\r\n");
  EXPECT_EQ(log_.LineCount(), 2);
  EXPECT_EQ(log_.LastLine(), "127.0.0.1 [setup] > \"setup.exe\" build 117");
}

TEST_F(LogFile, TimeStampIsShortDateLongTimeAndArrow) {
  TFormatSettings f;
  f.ShortDateFormat = "yyyy-mm-dd";
  f.LongTimeFormat = "hh:nn:ss";
  TDateTime before = 0;
  {
    const testutil::FormatSettingsGuard formats(f);
    log_.SetTimeStamp(true);
    log_.SetFilename(path_);
    before = Now();
    ASSERT_TRUE(log_.Add("Server started."));
  }
  const std::string text = ReadAll(path_);
  // The time is left out only at exactly midnight.
  EXPECT_TRUE(testutil::Shaped(text, "####-##-## ##:##:##> Server started.\r\n") ||
              testutil::Shaped(text, "####-##-##> Server started.\r\n"))
      << text;
  EXPECT_EQ(text, log_.LastLine() + "\r\n");
  EXPECT_GE(log_.LastTime(), before);
  EXPECT_LE(log_.LastTime(), Now());
}

TEST_F(LogFile, MaxLinesThreeStartsAFreshFileAfterFourLines) {
  log_.SetMaxLines(3);
  log_.SetFilename(path_);
  for (const char* line : {"one", "two", "three", "four"}) ASSERT_TRUE(log_.Add(line));
  EXPECT_EQ(Lines(path_), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(log_.LineCount(), 4);
  ASSERT_TRUE(log_.Add("five"));
  EXPECT_EQ(ReadAll(path_), "five\r\n");
  EXPECT_EQ(log_.LineCount(), 1);
  // The full file is kept once, as "<name>.1", the next one replacing it.
  EXPECT_EQ(Lines(path_ + ".1"), (std::vector<std::string>{"one", "two", "three", "four"}));
  for (const char* line : {"six", "seven", "eight", "nine"}) ASSERT_TRUE(log_.Add(line));
  EXPECT_EQ(Lines(path_ + ".1"), (std::vector<std::string>{"five", "six", "seven", "eight"}));
  EXPECT_EQ(ReadAll(path_), "nine\r\n");
}

// A file that opens only at a later line (its folder came later) counts the
// lines it already holds, so the limit holds for it too.
TEST_F(LogFile, AFileOpenedAtALaterLineCountsItsLines) {
  const std::string later = dir_.Path() + "/later/log.txt";
  log_.SetMaxLines(3);
  log_.SetFilename(later);
  EXPECT_FALSE(log_.IsOpen());
  std::filesystem::create_directories(dir_.Path() + "/later");
  dir_.File("later/log.txt", "a\r\nb\r\nc\r\nd\r\n");
  ASSERT_TRUE(log_.Add("e"));
  EXPECT_EQ(ReadAll(later), "e\r\n");
  EXPECT_EQ(Lines(later + ".1"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(LogFile, ExistingLongFileIsStartedAfreshByTheFirstLine) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\r\n";
  dir_.File("fileserverlog.txt", ten);
  log_.SetFilename(path_);
  EXPECT_EQ(log_.LineCount(), 10);
  log_.SetMaxLines(5);
  ASSERT_TRUE(log_.Add("first"));
  EXPECT_EQ(ReadAll(path_), "first\r\n");
}

TEST_F(LogFile, OnLogFullMayKeepTheFile) {
  dir_.File("fileserverlog.txt", "a\r\nb\r\nc\r\n");
  int asked = 0;
  log_.OnLogFull = [&](TVela_logfile*, bool& dontRemoveLines) {
    ++asked;
    dontRemoveLines = true;
  };
  log_.SetMaxLines(2);
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("d"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Lines(path_).size(), 4u);
}

TEST_F(LogFile, NegativeOrUnchangedMaxLinesIsIgnored) {
  log_.SetMaxLines(3);
  log_.SetMaxLines(-1);
  EXPECT_EQ(log_.MaxLines(), 3);
  log_.SetMaxLines(0);
  EXPECT_EQ(log_.MaxLines(), 0);
}

TEST_F(LogFile, SameFilenameKeepsTheFileOpenAnotherSwitches) {
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("one"));
  // Were the file reopened, the next line would land in a new file.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("two"));
  EXPECT_EQ(closes_, 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(log_.LineCount(), 2);

  const std::string other = dir_.Path() + "/other.txt";
  log_.SetFilename(other);
  EXPECT_EQ(closes_, 1);
  ASSERT_TRUE(log_.Add("three"));
  EXPECT_EQ(ReadAll(other), "three\r\n");
  EXPECT_EQ(log_.LineCount(), 1);
}

TEST_F(LogFile, EmptyFilenameWritesNothingButRunsTheEvents) {
  std::vector<std::string> after;
  log_.AfterLog = [&](TVela_logfile*, const std::string& txt) { after.push_back(txt); };
  EXPECT_TRUE(log_.Add("nowhere"));
  EXPECT_EQ(after, std::vector<std::string>{"nowhere"});
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
  EXPECT_EQ(openFailures_, 0);
  EXPECT_EQ(log_.LineCount(), 0);
}

TEST_F(LogFile, FileThatCannotBeOpenedIsTriedAgainAtEveryLine) {
  std::vector<std::string> after;
  log_.AfterLog = [&](TVela_logfile*, const std::string& txt) { after.push_back(txt); };
  const std::string bad = dir_.Path() + "/no/such/folder/log.txt";
  log_.SetFilename(bad);
  EXPECT_EQ(openFailures_, 1);
  EXPECT_TRUE(log_.Add("one"));
  EXPECT_TRUE(log_.Add("two"));
  EXPECT_EQ(openFailures_, 3);
  EXPECT_EQ(after, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(log_.LineCount(), 0);

  // Once the folder exists, the next line opens the file.
  std::filesystem::create_directories(dir_.Path() + "/no/such/folder");
  EXPECT_TRUE(log_.Add("three"));
  EXPECT_EQ(ReadAll(bad), "three\r\n");
}

TEST_F(LogFile, OnlyARegularFileIsALogFile) {
  // A FIFO with a reader at its other end would take the lines (and one
  // without a reader would hold the opening thread); a device and a folder
  // are no log files either.
  const std::string fifo = dir_.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const TFileDescriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  std::filesystem::create_directories(dir_.Path() + "/folder");
  int expectedFailures = 0;
  for (const std::string& name : {fifo, std::string("/dev/full"), dir_.Path() + "/folder"}) {
    log_.SetFilename(name);
    EXPECT_EQ(openFailures_, ++expectedFailures) << name;
    EXPECT_FALSE(log_.IsOpen()) << name;
    EXPECT_TRUE(log_.Add("x"));
    ++expectedFailures;  // tried again at the line
  }
  char c;
  EXPECT_LE(read(reader.Get(), &c, 1), 0);  // nothing reached the FIFO
  log_.SetFilename(path_);
  EXPECT_TRUE(log_.IsOpen());
}

TEST_F(LogFile, AFullFileThatCannotBeDeletedIsNotReadAgainAtEveryLine) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of an old log file\r\n";
  dir_.File("fileserverlog.txt", text);
  testutil::UndeletableFile undeletable(path_);
  if (!undeletable.Made()) GTEST_SKIP() << "no way to make a file undeletable here";
  int clearFailures = 0;
  log_.OnClearFailed = [&](TVela_logfile*) { ++clearFailures; };
  log_.SetMaxLines(5);
  log_.SetFilename(path_);
  ASSERT_EQ(log_.LineCount(), 20000);

  const int64_t before = testutil::BytesRead();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(log_.Add("new line"));
  // Read once more at every line, the file would have cost 50 times its
  // size; the count is kept instead.
  EXPECT_LT(testutil::BytesRead() - before, static_cast<int64_t>(text.size()));
  EXPECT_EQ(log_.LineCount(), 20050);
  EXPECT_EQ(clearFailures, 1);  // reported once, not at every line
  EXPECT_EQ(std::filesystem::file_size(path_), text.size() + 50 * 10);
}

TEST_F(LogFile, OnLogMayChangeTheLine) {
  log_.OnLog = [](TVela_logfile* sender, std::string& txt) {
    txt = "[" + std::to_string(sender->LineCount()) + "] " + txt;
  };
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("a"));
  ASSERT_TRUE(log_.Add("b"));
  EXPECT_EQ(ReadAll(path_), "[0] a\r\n[1] b\r\n");
}

// The last line is kept as it was before OnLog changed it, and each line
// stands alone: a short line after a long one keeps nothing of it.
TEST_F(LogFile, LastLineIsTheStampedLineBeforeOnLogChangedIt) {
  TFormatSettings f;
  f.ShortDateFormat = "yyyy-mm-dd";
  f.LongTimeFormat = "hh:nn:ss";
  const testutil::FormatSettingsGuard formats(f);
  log_.SetTimeStamp(true);
  log_.SetFilename(path_);
  std::vector<std::string> seen;
  log_.AfterLog = [&seen](TVela_logfile*, const std::string& txt) { seen.push_back(txt); };
  ASSERT_TRUE(log_.Add("a rather long line that fills more than one buffer would"));
  log_.OnLog = [](TVela_logfile*, std::string& txt) { txt += " (changed)"; };
  ASSERT_TRUE(log_.Add("b"));
  EXPECT_TRUE(testutil::Shaped(log_.LastLine(), "####-##-## ##:##:##> b") ||
              testutil::Shaped(log_.LastLine(), "####-##-##> b"))
      << log_.LastLine();
  const std::vector<std::string> lines = Lines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], log_.LastLine() + " (changed)");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], lines[0]);
  EXPECT_EQ(seen[1], lines[1]);
  log_.SetTimeStamp(false);
  log_.OnLog = nullptr;
  ASSERT_TRUE(log_.Add("c"));
  EXPECT_EQ(log_.LastLine(), "c");
}

TEST_F(LogFile, WriteErrorIsReportedAndNotCounted) {
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("fits"));
  bool afterLog = false;
  log_.AfterLog = [&](TVela_logfile*, const std::string&) { afterLog = true; };
  // A file size limit makes the next write fail part way, as a full disk would.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = old;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = log_.Add("does not fit");
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_FALSE(afterLog);
  EXPECT_EQ(log_.LineCount(), 1);
}

TEST_F(LogFile, ClearAndClose) {
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("a"));
  EXPECT_TRUE(log_.Clear());
  EXPECT_EQ(ReadAll(path_), "");
  EXPECT_EQ(log_.LineCount(), 0);
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(log_.Close());
  EXPECT_EQ(closes_, 2);
  // The next line opens the file again.
  ASSERT_TRUE(log_.Add("b"));
  EXPECT_EQ(ReadAll(path_), "b\r\n");
}

TEST_F(LogFile, ConcurrentLinesStayWholeAndTheLimitHoldsOnce) {
  log_.SetMaxLines(500);
  log_.SetFilename(path_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i)
        log_.Add("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  // 800 lines with a limit of 500: the 502nd line started a new file.
  const std::vector<std::string> lines = Lines(path_);
  EXPECT_EQ(lines.size(), 800u - 501u);
  EXPECT_EQ(log_.LineCount(), static_cast<int32_t>(lines.size()));
  for (const std::string& line : lines) {
    const bool whole = line.size() > 14 && line.compare(0, 7, "thread ") == 0 && line[7] >= '0' &&
                       line[7] <= '3' && line.compare(8, 6, " line ") == 0 &&
                       line.find_first_not_of("0123456789", 14) == std::string::npos;
    EXPECT_TRUE(whole) << line;
  }
}

// logrotate moves the file away; after Reopen the lines go to a new file of
// the old name, counted from zero, and the moved file keeps what it had.
TEST_F(LogFile, ReopenAfterARotationStartsANewFile) {
  log_.SetFilename(path_);
  log_.SetMaxLines(3);
  ASSERT_TRUE(log_.Add("one"));
  ASSERT_TRUE(log_.Add("two"));
  ASSERT_EQ(std::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  ASSERT_TRUE(log_.Add("three"));  // still the moved file
  EXPECT_TRUE(log_.Reopen());
  EXPECT_EQ(log_.LineCount(), 0);
  ASSERT_TRUE(log_.Add("four"));
  EXPECT_EQ(ReadAll(path_ + ".1"), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(ReadAll(path_), "four\r\n");
  // Without a rotation the same file is opened again and counted.
  EXPECT_TRUE(log_.Reopen());
  EXPECT_EQ(log_.LineCount(), 1);
}

// Deferred, the lines of many threads reach the file all of them, in the
// order they were added, and the line limit starts the new file at the same
// line as it would line by line.
TEST_F(LogFile, DeferredLinesAllArriveInOrderUnderLoad) {
  std::vector<std::string> added;  // in the order the writer took them
  log_.OnLog = [&added](TVela_logfile*, std::string& txt) { added.push_back(txt); };
  log_.SetMaxLines(1500);
  log_.SetDeferred(true);
  log_.SetFilename(path_);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i)
        log_.Add("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(log_.Flush());
  const std::vector<std::string> before = Lines(path_ + ".1"), now = Lines(path_);
  // 2000 lines with a limit of 1500: the 1502nd line started a new file.
  EXPECT_EQ(before.size(), 1501u);
  EXPECT_EQ(now.size(), 499u);
  EXPECT_EQ(log_.LineCount(), static_cast<int32_t>(now.size()));
  std::vector<std::string> all = before;
  all.insert(all.end(), now.begin(), now.end());
  EXPECT_EQ(all, added);
  int next[kThreads] = {};
  for (const std::string& line : all) {
    const int t = line[7] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(next[t]++));
  }
}

// Deferred lines reach the file by themselves, soon, also after a quiet
// while; the close and the writer's end write what is still queued.
TEST_F(LogFile, DeferredLinesReachTheFileWithoutBeingAskedFor) {
  log_.SetDeferred(true);
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("one"));
  EXPECT_TRUE(
      testutil::Eventually([&] { return ReadAll(path_) == "one\r\n"; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(log_.Add("two"));
  EXPECT_TRUE(testutil::Eventually([&] { return ReadAll(path_) == "one\r\ntwo\r\n"; },
                                   std::chrono::seconds(10)));
  for (const char* line : {"three", "four"}) ASSERT_TRUE(log_.Add(line));
  EXPECT_TRUE(log_.Close());
  EXPECT_EQ(Lines(path_), (std::vector<std::string>{"one", "two", "three", "four"}));
  const std::string other = dir_.Path() + "/other.txt";
  {
    TVela_logfile last;
    last.SetTimeStamp(false);
    last.SetDeferred(true);
    last.SetFilename(other);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(last.Add("line " + std::to_string(i)));
  }
  const std::vector<std::string> lines = Lines(other);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), "line 99");
}

// Deferred, the last line and its time are those of the last Add, whether
// its batch is still queued or written, and whether or not OnLog saw it;
// the file gets the same stamped lines.
TEST_F(LogFile, DeferredLastLineIsTheLineLastAddedWrittenOrNot) {
  TFormatSettings f;
  f.ShortDateFormat = "yyyy-mm-dd";
  f.LongTimeFormat = "hh:nn:ss";
  const testutil::FormatSettingsGuard formats(f);
  log_.SetTimeStamp(true);
  log_.SetDeferred(true);
  log_.SetFilename(path_);
  EXPECT_TRUE(log_.IsOpen());
  auto stamped = [](const std::string& line, const std::string& text) {
    return testutil::Shaped(line, "####-##-## ##:##:##> " + text) ||
           testutil::Shaped(line, "####-##-##> " + text);
  };
  std::vector<std::string> last;
  const TDateTime before = Now();
  for (const char* text : {"one", "two"}) {
    ASSERT_TRUE(log_.Add(text));
    last.push_back(log_.LastLine());
    EXPECT_TRUE(stamped(last.back(), text)) << last.back();
  }
  EXPECT_GE(log_.LastTime(), before);
  ASSERT_TRUE(log_.Flush());
  EXPECT_EQ(log_.LastLine(), last.back());
  log_.OnLog = [](TVela_logfile*, std::string& txt) { txt += "!"; };
  ASSERT_TRUE(log_.Add("three"));
  last.push_back(log_.LastLine());
  EXPECT_TRUE(stamped(last.back(), "three")) << last.back();
  log_.OnLog = nullptr;
  ASSERT_TRUE(log_.Add("four"));
  last.push_back(log_.LastLine());
  EXPECT_TRUE(stamped(last.back(), "four")) << last.back();
  EXPECT_TRUE(log_.Close());
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_EQ(log_.LastLine(), last.back());
  last[2] += "!";
  EXPECT_EQ(Lines(path_), last);
}

// A batch that cannot be written is told by the next line's Add (and by
// Flush), and its lines are not counted.
TEST_F(LogFile, DeferredWriteErrorIsReportedAtTheNextLineAndNotCounted) {
  log_.SetDeferred(true);
  log_.SetFilename(path_);
  ASSERT_TRUE(log_.Add("fits"));
  ASSERT_TRUE(log_.Flush());
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = old;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_TRUE(log_.Add("does not fit"));  // queued; nothing failed yet
  const bool flushed = log_.Flush();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(log_.LineCount(), 1);
  EXPECT_FALSE(log_.Add("next"));  // tells of the batch that failed
  EXPECT_TRUE(log_.Flush());
  EXPECT_TRUE(log_.Add("again"));
  EXPECT_EQ(log_.LineCount(), 3);
}
