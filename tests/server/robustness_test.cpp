// The real program against what an attacker or a careless operator does to
// its surroundings: FIFOs and links where files should be, damaged files in
// the data folder, a standard output nobody reads, a log file that cannot be
// deleted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/tcpclient.h"
#include "server/state/password_backoff.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_exchange.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

class Surroundings : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Dir("data");
    home_ = dir_.Dir("files");
    std::ofstream(home_ + "/setup.exe") << "installer\r\n";
    std::ofstream(data_ + "/fileheaders.lst")
        << "[fileheaders]\r\nfileheaders=1\r\n[fileheader0]\r\n"
           "hdr=app\r\nhome=" +
               home_ + "\r\npassword=\r\n";
  }

  // Starts the headless server on a free port; 0 when it did not start.
  uint16_t Start() {
    server_ = std::make_unique<testutil::ChildProcess>(
        TARNHOLD_BIN, std::vector<std::string>{"--headless", "--data-dir", data_, "--port", "0"});
    if (!server_->WaitFor("File server started (")) return 0;
    const std::string& out = server_->Out();
    return static_cast<uint16_t>(std::stoi(out.substr(out.find("File server started (") + 21)));
  }

  // The reply lines joined by blanks; "<no answer>" when none came in time.
  static std::string Ask(uint16_t port, const std::vector<std::string>& lines) {
    TTcpClient c;
    c.ReadTimeout = std::chrono::seconds(15);
    if (!c.Connect("127.0.0.1", port)) return "<no connection>";
    for (const auto& l : lines) c.WriteLn(l);
    std::string reply;
    while (auto line = c.ReadLn()) reply += (reply.empty() ? "" : " ") + *line;
    return c.TimedOut() || reply.empty() ? "<no answer>" : reply;
  }

  // Starts the headless server allowed `files` open descriptors; 0 when it
  // did not start.
  uint16_t StartWithFileLimit(int files) {
    server_ = std::make_unique<testutil::ChildProcess>(
        "/bin/sh", std::vector<std::string>{
                       "-c", "ulimit -n " + std::to_string(files) + " && exec \"$@\"", "sh",
                       TARNHOLD_BIN, "--headless", "--data-dir", data_, "--port", "0"});
    if (!server_->WaitFor("File server started (")) return 0;
    const std::string& out = server_->Out();
    return static_cast<uint16_t>(std::stoi(out.substr(out.find("File server started (") + 21)));
  }

  // Sends SIGTERM; true when the server ended with status 0 soon enough
  // (a server that hangs never does).
  bool StopsOnSigterm() {
    server_->Signal(SIGTERM);
    return server_->WaitUntilExit(std::chrono::seconds(30)) && server_->Status() == 0;
  }

  testutil::TempDir dir_;
  std::string data_, home_;
  std::unique_ptr<testutil::ChildProcess> server_;
};

TEST_F(Surroundings, AFifoAtTheLogPathNeitherHangsStartUpNorGoesUnreported) {
  ASSERT_EQ(mkfifo((data_ + "/fileserverlog.txt").c_str(), 0600), 0);
  const uint16_t port = Start();
  ASSERT_NE(port, 0) << server_->Out() << server_->Err();
  EXPECT_EQ(Ask(port, {"app", "GETFILE", "setup.exe"}), "YES 11 installer");
  EXPECT_TRUE(server_->WaitFor("> Failed to open log file (" + data_ + "/fileserverlog.txt)"));
  EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
  // Reported once, not at every line.
  const std::string& out = server_->Out();
  EXPECT_EQ(out.find("Failed to open log file"), out.rfind("Failed to open log file"));
}

TEST_F(Surroundings, APublishedFileSwappedForAFifoIsAMissingFile) {
  const uint16_t port = Start();
  ASSERT_NE(port, 0) << server_->Out() << server_->Err();
  // A FIFO and a file take turns under the published name, as fast as they
  // can, while clients ask for it: each answer is the file or "FNF", and
  // no open waits for a writer that never comes.
  const std::string name = home_ + "/swap.exe";
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string fifo = home_ + "/.fifo", file = home_ + "/.file";
    while (!done) {
      ::mkfifo(fifo.c_str(), 0600);
      ::rename(fifo.c_str(), name.c_str());
      std::ofstream(file) << "data";
      ::rename(file.c_str(), name.c_str());
    }
  });
  int answered = 0;
  for (int i = 0; i < 300; ++i) {
    const char* word = i % 3 == 0 ? "GETFILE" : i % 3 == 1 ? "GETCRC32" : "GETBUILD";
    const std::string reply = Ask(port, {"app", word, "swap.exe"});
    if (reply == "FNF" || reply.rfind("YES", 0) == 0)
      ++answered;
    else
      ADD_FAILURE() << word << ": " << reply;
    if (reply == "<no answer>") break;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(answered, 300);
  ASSERT_EQ(::mkfifo((home_ + "/pipe.exe").c_str(), 0600), 0);
  for (const char* word : {"GETFILE", "GETSIZE", "GETCRC32", "GETBUILD", "GETMESSAGE"})
    EXPECT_EQ(Ask(port, {"app", word, "pipe.exe"}), "FNF") << word;
  EXPECT_EQ(Ask(port, {"app", "GETFILE", "setup.exe"}), "YES 11 installer");
  EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
}

TEST_F(Surroundings, LinksOutOfTheHomeLeadNowhere) {
  ASSERT_EQ(symlink("/etc/passwd", (home_ + "/p").c_str()), 0);
  ASSERT_EQ(symlink("../data", (home_ + "/d").c_str()), 0);
  const uint16_t port = Start();
  ASSERT_NE(port, 0) << server_->Out() << server_->Err();
  EXPECT_EQ(Ask(port, {"app", "GETFILE", "p"}), "FNF");
  EXPECT_EQ(Ask(port, {"app", "GETFILE", "d/fileheaders.lst"}), "FNF");
  EXPECT_EQ(Ask(port, {"app", "GETLIST", "d/"}), "FNF");
  EXPECT_EQ(Ask(port, {"app", "GETFOLDER", ""}), "YES 1 " + home_ + "/setup.exe");
  EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
}

// A file of the data folder that fails to load is moved aside, kept as it
// was, and the server refuses to run on without it.
TEST_F(Surroundings, DamagedFilesAreKeptAsideAndStopTheServer) {
  struct Case {
    const char* what;
    const char* file;
    std::string text;
  };
  const std::string list =
      "[fileheaders]\r\nfileheaders=2\r\n[fileheader0]\r\nhdr=a\r\nhome=" + home_ +
      "\r\npassword=pw\r\nlimitcnt=3\r\n[fileheader1]\r\nhdr=b\r\n";
  const Case cases[] = {
      {"a header count beyond the file", "fileheaders.lst",
       "[fileheaders]\r\nfileheaders=90000\r\n[fileheader0]\r\nhdr=a\r\n"},
      {"a list cut short", "fileheaders.lst", list},
      {"settings that are no INI text", "fileserversettings.lst",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0garbage\n",
                   17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const std::string data = dir.Dir("data");
    std::ofstream(data + "/fileserversettings.lst.BAK") << "[mainsettings]\r\nport=4321\r\n";
    std::ofstream(data + "/" + c.file, std::ios::binary) << c.text;
    testutil::ChildProcess p(TARNHOLD_BIN, {"--headless", "--data-dir", data, "--port", "0"});
    ASSERT_TRUE(p.WaitUntilExit(std::chrono::seconds(30))) << p.Out();
    EXPECT_EQ(p.Status(), 1);
    EXPECT_NE(
        p.Err().find("could not be read; it was moved to " + data + "/" + c.file + ".damaged-"),
        std::string::npos)
        << p.Err();
    int kept = 0;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename();
      if (name.rfind(std::string(c.file) + ".damaged-", 0) != 0) continue;
      EXPECT_EQ(testutil::ReadAll(e.path()), c.text);
      ++kept;
    }
    EXPECT_EQ(kept, 1);
    // Nothing was written in its place but the good backup's copy, and
    // the backup is untouched.
    const std::string good = "[mainsettings]\r\nport=4321\r\n";
    EXPECT_EQ(testutil::ReadAll(data + "/fileserversettings.lst.BAK"), good);
    if (std::string(c.file) == "fileserversettings.lst")
      EXPECT_EQ(testutil::ReadAll(data + "/" + c.file), good);
    else
      EXPECT_FALSE(fs::exists(data + "/" + c.file));
  }
}

// What operators write by hand, and statistics the server can start
// without: the server starts and serves. A list with only "hdr" and "home"
// reads the rest as defaults, a settings line that is no "key=value" is
// skipped, and statistics that do not load are moved aside and start afresh.
TEST_F(Surroundings, FilesWrittenByHandAndLostStatisticsStillStartTheServer) {
  const std::string settings =
      "This file sets the port.\r\n[mainsettings]\r\nport=4321\r\nno equals sign here\r\n";
  struct Case {
    const char* what;
    const char* file;
    std::string text;
  };
  const Case cases[] = {
      {"a list written by hand", "fileheaders.lst",
       "[fileheaders]\r\nfileheaders=2\r\n[fileheader0]\r\nhdr=app\r\nhome=" + home_ +
           "\r\n[fileheader1]\r\nhdr=other\r\nhome=" + home_ + "\r\n"},
      {"a settings line that is no key=value", "fileserversettings.lst", settings},
      {"statistics with another decimal separator", "Tarnhold.Stat",
       "connections=12\r\nsessions=3\r\nbytesread=1\r\nbyteswritten=2\r\nreset=45000,5\r\n"
       "started=45000,5\r\ntotalonline=0,25\r\nonlinestarted=45000,5\r\n"},
      {"statistics that are no statistics", "Tarnhold.Stat", "connections=12\r\nsess"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(data_ + "/" + c.file, std::ios::binary) << c.text;
    const uint16_t port = Start();
    ASSERT_NE(port, 0) << server_->Out() << server_->Err();
    EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 11");
    const bool statistics = std::string(c.file) == "Tarnhold.Stat";
    EXPECT_EQ(server_->Out().find("Damaged statistics file moved to " + data_ +
                                  "/Tarnhold.Stat.damaged-") != std::string::npos,
              statistics)
        << server_->Out();
    EXPECT_EQ(server_->Out().find("; it starts afresh") != std::string::npos, statistics);
    EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
    int aside = 0;
    for (const auto& e : fs::directory_iterator(data_)) {
      const std::string name = e.path().filename();
      if (name.find(".damaged-") == std::string::npos) continue;
      EXPECT_EQ(testutil::ReadAll(e.path()), c.text);
      fs::remove(e.path());
      ++aside;
    }
    EXPECT_EQ(aside, statistics ? 1 : 0);
    if (std::string(c.file) == "fileserversettings.lst") {
      // Read, not replaced: the line stays where it stood.
      EXPECT_NE(testutil::ReadAll(data_ + "/" + c.file).find("no equals sign here\r\n"),
                std::string::npos);
    }
    if (statistics) {
      EXPECT_NE(testutil::ReadAll(data_ + "/Tarnhold.Stat").find("connections=1\r\n"),
                std::string::npos)
          << "fresh statistics, saved at the stop";
    }
  }
}

// Saves cut off by kill -9 leave their temporary files; the next start
// removes those of its own files' pattern and nothing else.
TEST_F(Surroundings, UnfinishedSavesOfAKilledRunAreRemovedAtStart) {
  const std::vector<std::string> leftovers = {".fileheaders.lst.Ab12Cd", ".Tarnhold.Stat.x1Y2z3",
                                              ".fileserversettings.lst.QQQQQQ",
                                              ".fileserversettings.lst.BAK.a0b1c2"};
  const std::vector<std::string> others = {".fileheaders.lst.keepme1", ".fileheaders.lst.ab-12c",
                                           "notes.txt", ".other.lst.Ab12Cd"};
  for (const auto& name : leftovers) std::ofstream(data_ + "/" + name) << "[fileheaders]\r\n";
  for (const auto& name : others) std::ofstream(data_ + "/" + name) << "mine";
  const uint16_t port = Start();
  ASSERT_NE(port, 0) << server_->Out() << server_->Err();
  EXPECT_NE(server_->Out().find("Removed 4 unfinished save(s) of an earlier run"),
            std::string::npos)
      << server_->Out();
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(data_ + "/" + name)) << name;
  for (const auto& name : others) EXPECT_EQ(testutil::ReadAll(data_ + "/" + name), "mine") << name;
  EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
}

TEST_F(Surroundings, AStalledStandardOutputCostsBoundedMemoryAndNeverHoldsTheStop) {
  const uint16_t port = Start();
  ASSERT_NE(port, 0) << server_->Out() << server_->Err();
  server_->StopReadingOutput();
  auto ask = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 11");
  };
  ask(1000);
  const int64_t before = server_->StatusKiB("VmRSS");
  ask(4000);
  const int64_t after = server_->StatusKiB("VmRSS");
  // Kept, the lines of 4000 requests would take several MiB. (Under the
  // address sanitizer freed memory is held back on purpose, so the size
  // says nothing there.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(after - before, 2048) << before << " KiB before, " << after << " KiB after";
#else
  (void)before;
  (void)after;
#endif
  // Once the output moves again, the loss is told in one line.
  server_->ResumeReadingOutput();
  EXPECT_TRUE(server_->WaitFor(" log lines dropped\n"));
  EXPECT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 11");
  EXPECT_TRUE(server_->WaitFor("> \"setup.exe\" file size is"));
  // Stalled again, the output does not keep the server from stopping.
  server_->StopReadingOutput();
  ask(200);
  EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
}

TEST_F(Surroundings, AFullLogFileThatCannotBeDeletedIsNotReadAgainAtEveryLine) {
  std::string old;
  for (int i = 0; i < 20000; ++i)
    old += "an old line of the log file, number " + std::to_string(i) + "\r\n";
  const std::string log = data_ + "/fileserverlog.txt";
  std::ofstream(log, std::ios::binary) << old;
  std::ofstream(data_ + "/fileserversettings.lst") << "[mainsettings]\r\nlogmaxlines=10\r\n";
  testutil::UndeletableFile undeletable(log);
  if (!undeletable.Made()) GTEST_SKIP() << "no way to make a file undeletable here";
  const uint16_t port = Start();
  ASSERT_NE(port, 0) << server_->Out() << server_->Err();
  const std::string pid = std::to_string(server_->Pid());
  const int64_t before = testutil::BytesRead(pid);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Ask(port, {"app", "GETSIZE", "setup.exe"}), "YES 11");
  // Read again at every line, the file would cost 100 times its size.
  EXPECT_LT(testutil::BytesRead(pid) - before, static_cast<int64_t>(old.size()));
  EXPECT_TRUE(server_->WaitFor("> Failed to delete full log file (" + log + ")"));
  EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
  const std::string& out = server_->Out();
  EXPECT_EQ(out.find("Failed to delete full log file"),
            out.rfind("Failed to delete full log file"));
}

// Sends `text` from `source` and reads the reply to its end, as lines
// joined by blanks; "<no answer>" when it has not ended within `wait`.
std::string AskFrom(const char* source, uint16_t port, const std::string& text,
                    std::chrono::seconds wait) {
  const int fd = testutil::ConnectFrom(source, port);
  if (fd < 0) return "<no connection>";
  std::string got;
  bool ended = send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!ended && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      ended = true;
    else
      got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!ended) return "<no answer>";
  std::string reply;
  for (char ch : got) {
    if (ch == '\n')
      reply += ' ';
    else if (ch != '\r')
      reply += ch;
  }
  while (!reply.empty() && reply.back() == ' ') reply.pop_back();
  return reply;
}

size_t OpenDescriptors(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

TEST_F(Surroundings, APasswordFloodFromOneAddressDeniesNoOne) {
  std::ofstream(data_ + "/fileheaders.lst")
      << "[fileheaders]\r\nfileheaders=1\r\n[fileheader0]\r\nhdr=app\r\nhome=" + home_ +
             "\r\npassword=secret\r\n";
  // Far fewer descriptors than the flood has connections.
  const uint16_t port = StartWithFileLimit(256);
  ASSERT_NE(port, 0) << server_->Out() << server_->Err();
  const std::string request = "app\r\nGETSIZE\r\nsetup.exe\r\n";
  // Idle is what the server holds once it has answered: each I/O loop makes
  // its descriptors at its first connection and the home's descriptor is
  // kept. These answers also take every path the flood's sessions take
  // while descriptors are short, a slowed wrong password among them: the
  // sanitizers' type check needs a pipe the first time it meets a type, and
  // reports a fault where it gets none.
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
    ASSERT_EQ(AskFrom("127.0.0.4", port, request + "secret\r\n", std::chrono::seconds(5)),
              "PAS OK YES 11");
  for (int i = 0; i <= password_backoff::kFreeTries; ++i)
    ASSERT_EQ(AskFrom("127.0.0.5", port, request + "guess\r\n", std::chrono::seconds(5)),
              "PAS ERR");
  const size_t idle = OpenDescriptors(server_->Pid());

  // Wrong passwords whose clients close at once: their waiting answers end
  // with them and hold nothing.
  for (int i = 0; i < 400; ++i) {
    const int fd = testutil::ConnectFrom("127.0.0.3", port);
    ASSERT_GE(fd, 0) << i;
    const std::string guess = request + "guess" + std::to_string(i) + "\r\n";
    EXPECT_GT(send(fd, guess.data(), guess.size(), MSG_NOSIGNAL), 0);
    close(fd);
  }
  EXPECT_TRUE(testutil::Eventually([&] { return OpenDescriptors(server_->Pid()) <= idle + 4; },
                                   std::chrono::seconds(10)))
      << OpenDescriptors(server_->Pid()) << " open, " << idle << " when idle";

  // Another address with the right password is answered at once ...
  EXPECT_EQ(AskFrom("127.0.0.2", port, request + "secret\r\n", std::chrono::seconds(5)),
            "PAS OK YES 11");
  // ... and the flooding address is refused at once rather than queued
  // without end.
  EXPECT_EQ(AskFrom("127.0.0.3", port, request + "secret\r\n", std::chrono::seconds(5)), "PAS ERR");
  EXPECT_TRUE(server_->WaitFor("> Too many password answers waiting for this address"));
  EXPECT_TRUE(StopsOnSigterm()) << server_->Err();
}

TEST_F(Surroundings, HeaderListShowsAClientsFileNameDefused) {
  std::ofstream(data_ + "/fileheaders.lst", std::ios::app)
      << "count=1\r\ntotal=1\r\nlastfile=\x1b]0;owned\x07\x1b[2Jx.exe\r\nlastaction=GET\r\n";
  testutil::ChildProcess p(TARNHOLD_BIN, {"header", "list", "--data-dir", data_});
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_EQ(p.Out().find('\x1b'), std::string::npos) << p.Out();
  EXPECT_EQ(p.Out().find('\x07'), std::string::npos);
  EXPECT_NE(p.Out().find("x.exe"), std::string::npos) << p.Out();
}

}  // namespace
