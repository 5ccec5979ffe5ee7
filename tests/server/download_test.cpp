// Downloads over real sockets: bytes on the wire, the transfer table while
// they run, and what is counted after they end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "pack/Vela_files.h"
#include "server/state/statistics.h"
#include "server/state/transfer_table.h"
#include "session_fixture.h"

namespace {

uLong Crc32Continue(uLong crc, const char* data, size_t n) {
  return crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
}

class Download : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    InitTransferList();
    InitStatistics();
    AddHeader({.Name = "h", .Home = Home()});
  }

  // Runs a GETFILE and reads exactly the announced bytes. Returns the first
  // reply line, the size line and the received bytes' CRC-32.
  struct Result {
    std::string reply, sizeLine;
    int64_t received = 0;
    uint32_t crc = 0;
    bool complete = false;
  };
  Result Fetch(const std::string& header, const std::string& name,
               const std::string& word = "GETFILE") {
    Result r;
    TTcpClient c;
    if (!c.Connect("127.0.0.1", Port())) return r;
    Remember(c);
    c.WriteLn(header);
    c.WriteLn(word);
    c.WriteLn(name);
    r.reply = c.ReadLn().value_or("<closed>");
    if (r.reply != "YES") return r;
    r.sizeLine = c.ReadLn().value_or("<closed>");
    if (r.sizeLine == "ERR") return r;
    const int64_t size = std::stoll(r.sizeLine);
    uLong crc = 0;
    r.complete = c.ReadExact(size, [&](const char* data, size_t n) {
      crc = Crc32Continue(crc, data, n);
      r.received += static_cast<int64_t>(n);
      return true;
    });
    r.crc = static_cast<uint32_t>(crc);
    // After the last byte the server closes.
    std::string rest;
    c.ReadToEnd(rest);
    r.complete = r.complete && rest.empty();
    WaitIdle();
    return r;
  }
};

}  // namespace

TEST_F(Download, ByteExactAtTheChunkEdges) {
  const int64_t bytesBefore = GetTotalBytesWritten();
  int64_t expectedBytes = 0;
  // The edges of the files read into the reply, and of sendfile's chunks.
  for (size_t size : {0, 1, 16383, 16384, 16385, 32767, 32768, 32769, 1000003}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string name = "f" + std::to_string(size) + ".bin";
    WriteFile(name, content);
    for (const char* word : {"GETFILE", "DOWNLOAD"}) {
      const Result r = Fetch("h", name, word);
      EXPECT_EQ(r.reply, "YES");
      EXPECT_EQ(r.sizeLine, std::to_string(size));
      EXPECT_TRUE(r.complete) << size;
      EXPECT_EQ(r.received, static_cast<int64_t>(size));
      EXPECT_EQ(r.crc, BufferCrc32(content.data(), content.size())) << size;
      const auto logs = Logs();
      ASSERT_EQ(logs.size(), 2u);
      EXPECT_EQ(logs[0], Peer() + ":h> Sending file \"" + name + "\"..");
      EXPECT_NE(logs[1].find(":h> File \"" + name + "\" sent ("), std::string::npos) << logs[1];
      expectedBytes += static_cast<int64_t>(size);
    }
  }
  EXPECT_EQ(HeaderSnapshot()[0].Count, 18);
  EXPECT_EQ(HeaderSnapshot()[0].Total, 18);
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "GET");
  EXPECT_EQ(GetTotalBytesWritten() - bytesBefore, expectedBytes);
  EXPECT_TRUE(TransferSnapshot().empty());
}

// The server keeps a small file it sends open between requests; whatever
// happens to the file or its home in between, the next download sends what
// the name leads to now, as a fresh open would, or refuses as one would.
TEST_F(Download, AFileChangedBetweenDownloadsIsSentAsItIsNow) {
  namespace fs = std::filesystem;
  testutil::TempDir outside;
  const std::string secret = outside.Path() + "/secret.bin";
  std::ofstream(secret, std::ios::binary) << "not for clients";
  WriteFile("target.bin", "the link's target");
  const std::string file = Home() + "/a.bin";
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* expected;  // nullptr: "FNF"
  } steps[] = {
      {"first version", [&] { WriteFile("a.bin", "version one"); }, "version one"},
      {"changed in place, same size", [&] { WriteFile("a.bin", "version two"); }, "version two"},
      {"changed in place, longer", [&] { WriteFile("a.bin", "version three, longer"); },
       "version three, longer"},
      {"replaced by a rename",
       [&] {
         WriteFile("a.bin.new", "version four");
         fs::rename(file + ".new", file);
       },
       "version four"},
      {"deleted", [&] { fs::remove(file); }, nullptr},
      {"made again", [&] { WriteFile("a.bin", "version five"); }, "version five"},
      {"a link to a file in the home",
       [&] {
         fs::remove(file);
         fs::create_symlink(Home() + "/target.bin", file);
       },
       "the link's target"},
      {"a link out of the home",
       [&] {
         fs::remove(file);
         fs::create_symlink(secret, file);
       },
       nullptr},
      {"a folder",
       [&] {
         fs::remove(file);
         fs::create_directory(file);
       },
       nullptr},
      {"a file again",
       [&] {
         fs::remove(file);
         WriteFile("a.bin", "version six");
       },
       "version six"},
      {"the home replaced by another folder",
       [&] {
         fs::rename(Home(), outside.Path() + "/old-home");
         fs::create_directory(Home());
         WriteFile("a.bin", "in the new home");
       },
       "in the new home"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Several times, so that each loop of the server meets the change.
    for (int i = 0; i < 6; ++i) {
      const Result r = Fetch("h", "a.bin");
      if (step.expected == nullptr) {
        EXPECT_EQ(r.reply, "FNF");
        continue;
      }
      const std::string expected = step.expected;
      EXPECT_EQ(r.reply, "YES");
      EXPECT_EQ(r.sizeLine, std::to_string(expected.size()));
      EXPECT_TRUE(r.complete);
      EXPECT_EQ(r.crc, BufferCrc32(expected.data(), expected.size()));
    }
    Logs();
  }
}

TEST_F(Download, EmptyFileIsAnsweredAndCounted) {
  WriteFile("empty.bin", "");
  const Result r = Fetch("h", "empty.bin");
  EXPECT_EQ(r.sizeLine, "0");
  EXPECT_TRUE(r.complete);
  const auto logs = Logs();
  EXPECT_EQ(logs.back(), Peer() + ":h> File \"empty.bin\" sent (0 Byte(s))");
  EXPECT_EQ(HeaderSnapshot()[0].Count, 1);
}

TEST_F(Download, FileOfMoreThanTwoGiB) {
  // Sparse, with marks at both ends so an offset error would show.
  const std::string path = WriteFile("big.bin", "HEAD");
  const int64_t size = (int64_t{2} << 30) + 5;
  ASSERT_EQ(truncate(path.c_str(), size - 4), 0);
  {
    std::ofstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(size - 4);
    f << "TAIL";
  }
  const uint32_t expected = FileCrc32(path);
  const Result r = Fetch("h", "big.bin");
  EXPECT_EQ(r.sizeLine, std::to_string(size));
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.crc, expected);
  EXPECT_NE(Logs().back().find("sent (2.00 GB)"), std::string::npos);
}

TEST_F(Download, TwoClientsOfOneFileShowTwoTransferLines) {
  const std::string content(64 << 20, 'x');
  WriteFile("same.bin", content);
  // Two clients that take the reply lines and then stop reading: the
  // socket buffers fill and both transfers stay open.
  std::vector<std::unique_ptr<TTcpClient>> clients;
  for (int i = 0; i < 2; ++i) {
    auto c = Send({"h", "GETFILE", "same.bin"});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ReadLn().value_or(""), "YES");
    EXPECT_EQ(c->ReadLn().value_or(""), std::to_string(content.size()));
    clients.push_back(std::move(c));
  }
  for (int i = 0; i < 500 && TransferSnapshot().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto running = TransferSnapshot();
  ASSERT_EQ(running.size(), 2u);
  EXPECT_NE(running[0].Id, running[1].Id);
  EXPECT_EQ(running[0].Filename, Home() + "/same.bin");
  EXPECT_EQ(running[0].Size, static_cast<int64_t>(content.size()));
  std::vector<std::string> lines;
  GetTransferLines(lines);
  EXPECT_EQ(lines.size(), 2u);

  for (auto& c : clients) {
    int64_t got = 0;
    EXPECT_TRUE(c->ReadExact(static_cast<int64_t>(content.size()), [&](const char*, size_t n) {
      got += static_cast<int64_t>(n);
      return true;
    }));
    EXPECT_EQ(got, static_cast<int64_t>(content.size()));
  }
  clients.clear();
  WaitIdle();
  EXPECT_TRUE(TransferSnapshot().empty());
  EXPECT_EQ(HeaderSnapshot()[0].Count, 2);
}

// A client that reads slowly and then not at all: the socket's buffers
// swallow the first megabytes at once, but the line's speed follows what
// the client takes, so once it stops the speed falls to nothing and the
// time left reads as unknown instead of standing still at the burst's
// figure.
TEST_F(Download, AStalledClientsSpeedFallsToNothing) {
  const std::string content(64 << 20, 's');
  WriteFile("slow.bin", content);
  auto c = Send({"h", "GETFILE", "slow.bin"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ReadLn().value_or(""), "YES");
  EXPECT_EQ(c->ReadLn().value_or(""), std::to_string(content.size()));
  // About 40 KB a second for two seconds.
  EXPECT_TRUE(c->ReadExact(80000, [](const char*, size_t n) {
    std::this_thread::sleep_for(std::chrono::microseconds(n * 25));
    return true;
  }));
  std::vector<std::string> lines;
  const auto columns = [&] {
    GetTransferLines(lines);
    EXPECT_EQ(lines.size(), 1u);
    std::vector<std::string> fields;
    if (lines.empty()) return fields;
    for (size_t at = 0, end; (end = lines[0].find("||", at)) != std::string::npos; at = end + 2)
      fields.push_back(lines[0].substr(at, end - at));
    return fields;
  };
  ASSERT_EQ(columns().size(), 5u);
  // Then nothing: after the speed's window has passed without a byte taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(kTransferSpeedWindowMs + 1500));
  const std::vector<std::string> stalled = columns();
  ASSERT_EQ(stalled.size(), 5u);
  EXPECT_EQ(stalled[3], "0 Byte(s)/s");
  EXPECT_EQ(stalled[4], "-");
  c.reset();
  WaitIdle();
  EXPECT_TRUE(TransferSnapshot().empty());
}

TEST_F(Download, ClientLeavingHalfwayCountsNothing) {
  const std::string content(64 << 20, 'y');
  WriteFile("half.bin", content);
  const int64_t bytesBefore = GetTotalBytesWritten();
  {
    auto client = Send({"h", "GETFILE", "half.bin"});
    ASSERT_TRUE(client);
    TTcpClient& c = *client;
    EXPECT_EQ(c.ReadLn().value_or(""), "YES");
    c.ReadLn();
    c.ReadExact(static_cast<int64_t>(content.size() / 2), nullptr);
    for (int i = 0; i < 500 && TransferSnapshot().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TransferSnapshot().size(), 1u);
  }  // the client goes away here
  const auto logs = Logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().find("> Sending file \"half.bin\".."), std::string::npos) << logs.back();
  EXPECT_TRUE(TransferSnapshot().empty());
  EXPECT_EQ(HeaderSnapshot()[0].Count, 0);
  EXPECT_EQ(HeaderSnapshot()[0].Total, 0);
  EXPECT_EQ(HeaderSnapshot()[0].LastAction, "");
  EXPECT_EQ(GetTotalBytesWritten(), bytesBefore);
}

TEST_F(Download, LimitOfOneIsUsedUpByOneDownload) {
  WriteFile("setup.exe", "installer");
  AddHeader({.Name = "once", .Home = Home(), .Limit = 1});
  const Result r = Fetch("once", "setup.exe");
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(GetHeaderLimit("once"), 0);
  EXPECT_EQ(Ask({"once", "GETSIZE", "setup.exe"}), "CNT");
  EXPECT_EQ(Ask({"once", "GETFILE", "setup.exe"}), "CNT");
}

TEST_F(Download, SimultaneousDownloadsOfALimitedHeaderStopAtZero) {
  // Large enough that no transfer can finish inside the socket buffers.
  WriteFile("setup.exe", std::string(64 << 20, 's'));
  AddHeader({.Name = "once", .Home = Home(), .Limit = 1});
  // The first holds the one download left; the others, while it runs,
  // find nothing left.
  std::vector<std::unique_ptr<TTcpClient>> clients;
  for (int i = 0; i < 4; ++i) {
    auto c = Send({"once", i % 2 == 0 ? "GETFILE" : "DOWNLOAD", "setup.exe"});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ReadLn().value_or(""), i == 0 ? "YES" : "CNT");
    clients.push_back(std::move(c));
  }
  const int64_t size = std::stoll(clients[0]->ReadLn().value_or("0"));
  EXPECT_TRUE(clients[0]->ReadExact(size, nullptr));
  clients.clear();
  WaitIdle();
  EXPECT_EQ(GetHeaderLimit("once"), 0);
  EXPECT_EQ(HeaderSnapshot()[1].Count, 1);
}

TEST_F(Download, UnreadableFileAnswersErrInPlaceOfTheSize) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens every file";
  const std::string path = WriteFile("locked.bin", "secret");
  chmod(path.c_str(), 0);
  const Result r = Fetch("h", "locked.bin");
  EXPECT_EQ(r.reply, "YES");
  EXPECT_EQ(r.sizeLine, "ERR");
  const auto logs = Logs();
  EXPECT_NE(logs.back().find(":h> Failed to send file \"locked.bin\""), std::string::npos);
  EXPECT_EQ(HeaderSnapshot()[0].Count, 0);
}

TEST_F(Download, FileCutShortWhileSendingIsAShortTransfer) {
  const std::string content(64 << 20, 'z');
  const std::string path = WriteFile("shrinking.bin", content);
  const int64_t bytesBefore = GetTotalBytesWritten();
  auto client = Send({"h", "GETFILE", "shrinking.bin"});
  ASSERT_TRUE(client);
  TTcpClient& c = *client;
  EXPECT_EQ(c.ReadLn().value_or(""), "YES");
  const int64_t announced = std::stoll(c.ReadLn().value_or("0"));
  EXPECT_TRUE(c.ReadExact(1 << 20, nullptr));
  ASSERT_EQ(truncate(path.c_str(), 8 << 20), 0);
  std::string rest;
  c.ReadToEnd(rest);
  // Fewer bytes than announced (the failure reply may trail them).
  EXPECT_LT((1 << 20) + static_cast<int64_t>(rest.size()), announced);
  const auto logs = Logs();
  EXPECT_NE(logs.back().find(":h> Failed to send file \"shrinking.bin\""), std::string::npos)
      << logs.back();
  EXPECT_EQ(HeaderSnapshot()[0].Count, 0);
  EXPECT_EQ(GetTotalBytesWritten(), bytesBefore);
  EXPECT_TRUE(TransferSnapshot().empty());
}

TEST_F(Download, StopDuringADownloadClosesTheClientAtOnce) {
  WriteFile("long.bin", std::string(64 << 20, 'l'));
  auto client = Send({"h", "GETFILE", "long.bin"});
  ASSERT_TRUE(client);
  TTcpClient& c = *client;
  EXPECT_EQ(c.ReadLn().value_or(""), "YES");
  c.ReadLn();
  for (int i = 0; i < 500 && TransferSnapshot().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  Server().Listener.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::string rest;
  c.ReadToEnd(rest);
  EXPECT_LT(rest.size(), size_t{64} << 20);
  EXPECT_TRUE(TransferSnapshot().empty());
  EXPECT_EQ(HeaderSnapshot()[0].Count, 0);
}
