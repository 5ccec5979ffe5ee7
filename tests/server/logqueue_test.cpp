#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <thread>

#include "platform/formatsettings.h"
#include "server/app/console_printer.h"
#include "server/state/log_queue.h"
#include "tests/support/format_settings_guard.h"
#include "tests/support/testutil.h"

TEST(LogQueue, TakeFromEmptyLeavesOutputs) {
  InitLogQueue();
  TDateTime t = 123;
  std::string s = "kept";
  EXPECT_FALSE(TakeLog(t, s));
  EXPECT_EQ(t, 123);
  EXPECT_EQ(s, "kept");
}

TEST(LogQueue, FirstInFirstOutWithOwnStamps) {
  InitLogQueue();
  AddLog("one");
  AddLog("");
  AddLog("three");
  std::vector<std::string> texts;
  std::vector<TDateTime> times;
  TDateTime t;
  std::string s;
  while (TakeLog(t, s)) {
    texts.push_back(s);
    times.push_back(t);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "", "three"}));
  EXPECT_LE(times[0], times[1]);
  EXPECT_LE(times[1], times[2]);
  EXPECT_GT(times[0], 40000.0);
}

TEST(LogQueue, ManyThreadsLoseNothing) {
  InitLogQueue();
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([k] {
      for (int i = 0; i < 500; ++i) AddLog(std::to_string(k) + ":" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(LogCount(), 4000);
  // Each thread's lines come out in the order that thread added them.
  std::vector<int> next(8, 0);
  TDateTime t, last = 0;
  std::string s;
  while (TakeLog(t, s)) {
    const int k = std::stoi(s.substr(0, s.find(':')));
    EXPECT_EQ(std::stoi(s.substr(s.find(':') + 1)), next[static_cast<size_t>(k)]++);
    EXPECT_GE(t, last);
    last = t;
  }
}

// The printer takes the whole queue at once: every line, in order, after
// what its batch already holds; lines added afterwards wait for the next.
TEST(LogQueue, TakeAllGivesEveryLineInOrderOnce) {
  InitLogQueue();
  std::deque<TLogItem> items;
  EXPECT_FALSE(TakeAllLog(items));
  EXPECT_TRUE(items.empty());
  AddLog("one");
  const std::string two = "two";
  AddLog(two);
  AddLog("three", TLogLevel::Warning);
  EXPECT_EQ(two, "two");
  items.push_back(TLogItem{1, "before", TLogLevel::Error});
  ASSERT_TRUE(TakeAllLog(items));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Text, "before");
  EXPECT_EQ(items[1].Text, "one");
  EXPECT_EQ(items[2].Text, "two");
  EXPECT_EQ(items[3].Text, "three");
  EXPECT_EQ(items[3].Level, TLogLevel::Warning);
  EXPECT_LE(items[1].Time, items[3].Time);
  EXPECT_EQ(LogCount(), 0);
  AddLog("later");
  std::deque<TLogItem> next;
  ASSERT_TRUE(TakeAllLog(next));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].Text, "later");
  EXPECT_FALSE(TakeAllLog(next));
}

// A batch holds the texts one after another and each line's time, level and
// length; taking replaces what it held. Lines a reader took one at a time
// are not given again, also after the queue cut off a long taken front.
TEST(LogQueue, TakeAllIntoABatchGivesTheLinesTheQueueHolds) {
  InitLogQueue();
  TLogBatch batch;
  batch.Texts = "stale";
  batch.Entries.push_back(TLogEntry{1, 5, TLogLevel::Error});
  EXPECT_FALSE(TakeAllLog(batch));
  EXPECT_TRUE(batch.Texts.empty());
  EXPECT_TRUE(batch.Entries.empty());

  AddLog("one");
  AddLog("");
  AddLog("three", TLogLevel::Warning);
  ASSERT_TRUE(TakeAllLog(batch));
  EXPECT_EQ(batch.Texts, "onethree");
  ASSERT_EQ(batch.Entries.size(), 3u);
  EXPECT_EQ(batch.Entries[0].Length, 3u);
  EXPECT_EQ(batch.Entries[1].Length, 0u);
  EXPECT_EQ(batch.Entries[2].Length, 5u);
  EXPECT_EQ(batch.Entries[2].Level, TLogLevel::Warning);
  EXPECT_LE(batch.Entries[0].Time, batch.Entries[2].Time);
  EXPECT_EQ(LogCount(), 0);

  // Taken one at a time past the point where the queue cuts off what was
  // taken, then the rest at once with lines added meanwhile.
  constexpr int kLines = 3000, kOneByOne = 2500;
  for (int i = 0; i < kLines; ++i) AddLog("line " + std::to_string(i));
  TDateTime t;
  std::string s;
  for (int i = 0; i < kOneByOne; ++i) {
    ASSERT_TRUE(TakeLog(t, s));
    ASSERT_EQ(s, "line " + std::to_string(i));
  }
  for (int i = kLines; i < kLines + 10; ++i) AddLog("line " + std::to_string(i));
  EXPECT_EQ(LogCount(), kLines + 10 - kOneByOne);
  ASSERT_TRUE(TakeAllLog(batch));
  ASSERT_EQ(batch.Entries.size(), static_cast<size_t>(kLines + 10 - kOneByOne));
  size_t at = 0;
  for (size_t k = 0; k < batch.Entries.size(); ++k) {
    EXPECT_EQ(batch.Texts.substr(at, batch.Entries[k].Length),
              "line " + std::to_string(kOneByOne + static_cast<int>(k)));
    at += batch.Entries[k].Length;
  }
  EXPECT_EQ(at, batch.Texts.size());
  EXPECT_FALSE(TakeLog(t, s));
}

TEST(LogQueue, WaitWakesOnAdd) {
  InitLogQueue();
  EXPECT_FALSE(WaitLog(std::chrono::milliseconds(10)));
  std::thread th([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    AddLog("late");
  });
  EXPECT_TRUE(WaitLog(std::chrono::seconds(10)));
  th.join();
}

TEST(LogQueue, PrintableTextDefusesControlCharacters) {
  EXPECT_EQ(PrintableText("plain: \"a.exe\" sent"), "plain: \"a.exe\" sent");
  EXPECT_EQ(PrintableText("evil\x1b[2Jname"), "evil?[2Jname");
  EXPECT_EQ(PrintableText("two\rlines\nhere"), "two?lines?here");
  EXPECT_EQ(PrintableText("tab\tkept, del\x7f"), "tab\tkept, del?");
  EXPECT_EQ(PrintableText("Åbo"), "Åbo");
  EXPECT_TRUE(IsPrintableText("plain: \"a.exe\" sent, tab\tand Åbo"));
  EXPECT_TRUE(IsPrintableText(""));
  EXPECT_FALSE(IsPrintableText("evil\x1b[2Jname"));
  EXPECT_FALSE(IsPrintableText("del\x7f"));
  EXPECT_FALSE(IsPrintableText(std::string("nul\0", 4)));
  std::string line = "kept\r> ";
  AppendPrintableText(line, "two\rlines");
  EXPECT_EQ(line, "kept\r> two?lines");
}

// A console line: the full stamp, "> " and the printable text for a
// terminal or a file; the priority and the text for the journal.
TEST(LogQueue, ConsoleLinesAreStampedAndPrintable) {
  TFormatSettings f;
  f.ShortDateFormat = "yyyy-mm-dd";
  f.LongTimeFormat = "hh:nn:ss";
  const testutil::FormatSettingsGuard formats(f);
  const TDateTime t = EncodeDateTime(2008, 1, 1, 15, 30, 2);
  EXPECT_EQ(ConsoleLine(t, "File \"a\rb\" sent", TLogLevel::Info, false),
            "2008-01-01 15:30:02> File \"a?b\" sent\n");
  EXPECT_EQ(ConsoleLine(EncodeDateTime(2008, 1, 1), "midnight", TLogLevel::Info, false),
            "2008-01-01 00:00:00> midnight\n");
  EXPECT_EQ(ConsoleLine(t, "bad\x1b", TLogLevel::Error, true), "<3>bad?\n");
  EXPECT_EQ(ConsoleLine(t, "", TLogLevel::Warning, true), "<4>\n");
  EXPECT_EQ(ConsoleLine(t, "x", TLogLevel::Info, true), "<6>x\n");
}

// On the journal the lines lose their own time stamp and carry the priority
// journald reads; on anything else (a terminal, a file) they keep their form.
TEST(LogQueue, JournalLinesCarryPriorityInsteadOfTime) {
  testutil::TempDir dir;
  const std::string file = dir.File("out", "");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

  struct Case {
    std::optional<std::string> JournalStream;
    bool Journal;
  } cases[] = {{stream, true},
               {std::nullopt, false},
               {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1), false},
               {"garbage", false}};
  for (const Case& c : cases) {
    testutil::EnvGuard env("JOURNAL_STREAM", c.JournalStream);
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IsJournalStream(fd), c.Journal) << c.JournalStream.value_or("(unset)");
    InitLogQueue();
    {
      TConsolePrinter printer(fd);
      AddLog("File server started (4995)");
      AddLog("Damaged file header list moved to x", TLogLevel::Error);
      AddLog("Header commands cannot reach this server: y", TLogLevel::Warning);
      printer.Stop();
    }
    ::close(fd);
    const std::string out = testutil::ReadAll(file);
    if (c.Journal) {
      EXPECT_EQ(out,
                "<6>File server started (4995)\n"
                "<3>Damaged file header list moved to x\n"
                "<4>Header commands cannot reach this server: y\n");
    } else {
      // "<date> <time>> text", the form a terminal and a log pipe get.
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
      EXPECT_NE(out.find("> File server started (4995)\n"), std::string::npos) << out;
      EXPECT_NE(out.find("> Damaged file header list moved to x\n"), std::string::npos) << out;
      EXPECT_EQ(out.find('<'), std::string::npos) << out;
    }
  }
}

// An output that takes nothing keeps at most the printer's number of lines:
// the oldest make way, and once it moves again it gets one line telling how
// many were lost, then the newest lines, in order.
TEST(LogQueue, AStalledOutputKeepsTheNewestLinesAndTellsTheLoss) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int size = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(size, 0);
  InitLogQueue();
  constexpr size_t kKept = 5;
  constexpr int kLines = 1000;
  std::string out;
  {
    TConsolePrinter printer(ends[1], kKept);
    // A line longer than the pipe holds: the printer's writer waits in it.
    AddLog(std::string(static_cast<size_t>(size) * 2, 'x'));
    ASSERT_TRUE(testutil::Eventually([&] {
      int queued = 0;
      return ::ioctl(ends[0], FIONREAD, &queued) == 0 && queued == size;
    }));
    for (int i = 0; i < kLines; ++i) AddLog("line " + std::to_string(i));
    ASSERT_TRUE(testutil::Eventually([] { return LogCount() == 0; }));
    // The printer takes the next line only when it has put the last ones
    // in its buffer.
    AddLog("last");
    ASSERT_TRUE(testutil::Eventually([] { return LogCount() == 0; }));
    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    });
    printer.Stop(std::chrono::seconds(10));
    ::close(ends[1]);
    reader.join();
  }
  ::close(ends[0]);
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back(), '\n');
  std::vector<std::string> lines;
  for (size_t from = 0, end; from < out.size(); from = end + 1) {
    end = out.find('\n', from);
    lines.push_back(out.substr(from, end - from));
  }
  EXPECT_TRUE(lines.back().ends_with("> last")) << lines.back();
  lines.pop_back();
  int dropped = 0, printed = 0, next = 0;
  for (const std::string& line : lines) {
    const size_t arrow = line.find("> ");
    ASSERT_NE(arrow, std::string::npos) << line;
    const std::string text = line.substr(arrow + 2);
    if (text.find(" log lines dropped") != std::string::npos) {
      dropped += std::stoi(text);
    } else if (text.rfind("line ", 0) == 0) {
      const int i = std::stoi(text.substr(5));
      EXPECT_GE(i, next) << "out of order";
      next = i + 1;
      ++printed;
    } else {
      EXPECT_EQ(text, std::string(static_cast<size_t>(size) * 2, 'x'));
    }
  }
  // The last line and the newest before it are kept.
  EXPECT_EQ(printed, static_cast<int>(kKept) - 1);
  EXPECT_EQ(dropped + printed, kLines);
  EXPECT_EQ(next, kLines);
}
