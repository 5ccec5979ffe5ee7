#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/filedescriptor.h"
#include "platform/tcpclient.h"
#include "platform/tcpconnection.h"
#include "tests/support/raw_exchange.h"
#include "tests/support/testutil.h"

namespace {

// Standard error sent into a file for the life of the object.
class TStderrCapture {
 public:
  explicit TStderrCapture(const std::string& file) : FFile(file), FSaved(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const TFileDescriptor to(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::dup2(to.Get(), STDERR_FILENO);
  }
  ~TStderrCapture() { Restore(); }
  // Puts standard error back and returns what was written meanwhile.
  std::string Take() {
    Restore();
    return testutil::ReadAll(FFile);
  }

 private:
  void Restore() {
    if (!FSaved) return;
    std::fflush(stderr);
    ::dup2(FSaved.Get(), STDERR_FILENO);
    FSaved.Reset();
  }
  std::string FFile;
  TFileDescriptor FSaved;
};

void WaitIdle(TTcpServer& server) {
  for (int i = 0; i < 2000 && server.SessionCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// A lost connection ends its session quietly; anything else escaping a
// session is a bug: one line on standard error, and the server serves on.
TEST(TcpServer, UnexpectedSessionErrorsLeaveOneLineAndTheServerServesOn) {
  struct Case {
    const char* line;      // what the client sends
    const char* reported;  // expected on standard error; empty: nothing
  } cases[] = {
      {"lost", ""},
      {"bug", "ended by an unexpected error: a bug in the session\n"},
      {"odd", "ended by an unexpected error: an exception that is not a std::exception\n"},
      {"fine", ""},
  };
  TTcpServer server;
  server.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
    const std::string line = co_await c.ReadLn();
    if (line == "lost") throw TConnectionError("peer gone");
    if (line == "bug") throw std::logic_error("a bug in the session");
    if (line == "odd") throw 42;
    co_await c.WriteLnNow("served " + line);
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  testutil::TempDir dir;
  for (const Case& c : cases) {
    TStderrCapture capture(dir.Path() + "/stderr.txt");
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    const uint16_t port = client.LocalPort();
    client.WriteLn(c.line);
    const auto reply = client.ReadLn();
    WaitIdle(server);
    const std::string text = capture.Take();
    if (*c.reported == '\0') {
      EXPECT_EQ(text, "") << c.line;
    } else {
      EXPECT_NE(text.find(": session of 127.0.0.1:" + std::to_string(port) + " " + c.reported),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    }
    EXPECT_EQ(reply.value_or("<closed>"),
              std::string(c.line) == "fine" ? "served fine" : "<closed>");
  }
  EXPECT_TRUE(server.Active());
}

// With RequestLines the listener gathers a request before the session
// starts; the session reads the same lines, with the same time-outs, as if
// it had read them itself: a line that does not come in time reads as empty
// and the part of it that came stays for the next read; an empty first line
// starts the session at once.
TEST(TcpServer, GatheredRequestsReadAsTheSessionWouldHaveReadThem) {
  TTcpServer server;
  server.RequestLines = 3;
  server.DefaultReadTimeout = std::chrono::milliseconds(300);
  int ended = 0;
  server.OnEnd = [&ended](TTcpConnection&) { ++ended; };
  server.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
    const std::string first = co_await c.ReadLn();
    if (first.empty()) {
      co_await c.WriteLnNow("empty");
      co_return;
    }
    const std::string second = co_await c.ReadLn();
    co_await c.WriteLnNow("second [" + second + "]");
    // The third line is asked for only once the client has seen the reply.
    c.SetReadTimeout(std::chrono::seconds(30));
    const std::string third = co_await c.ReadLn();
    co_await c.WriteLnNow(first + "|" + second + "|" + third);
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // sent with a pause between them
    std::string rest;                 // sent once the second line's reply came
    std::vector<std::string> replies;
  } cases[] = {
      {"whole request at once", {"h\r\nw\r\nf\r\n"}, "", {"second [w]", "h|w|f"}},
      {"request in pieces", {"h", "\r\nw", "\r", "\nf", "\r\n"}, "", {"second [w]", "h|w|f"}},
      {"second line late", {"h\r\n"}, "w\r\n", {"second []", "h||w"}},
      {"part of the second line, rest late", {"h\r\npar"}, "t\r\n", {"second []", "h||part"}},
      {"empty first line", {"\r\n"}, "", {"empty"}},
      {"bytes after the request stay", {"h\r\nw\r\nf\r\nmore\r\n"}, "", {"second [w]", "h|w|f"}},
  };
  int sessions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ++sessions;
    for (const std::string& piece : c.pieces) {
      ASSERT_TRUE(client.Write(piece.data(), piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> got;
    got.push_back(client.ReadLn().value_or("<closed>"));
    if (!c.rest.empty()) {
      ASSERT_TRUE(client.Write(c.rest.data(), c.rest.size()));
    }
    if (c.replies.size() > 1) got.push_back(client.ReadLn().value_or("<closed>"));
    EXPECT_EQ(got, c.replies);
  }
  WaitIdle(server);
  EXPECT_EQ(ended, sessions);
}

namespace {

// Whether a client reaches `host` on `port` and gets the echo back.
bool Answers(const std::string& host, uint16_t port) {
  TTcpClient client;
  client.ConnectTimeout = std::chrono::milliseconds(5000);
  if (!client.Connect(host, port)) return false;
  client.WriteLn("ping");
  return client.ReadLn().value_or("") == "pong";
}

asio::awaitable<void> Pong(TTcpConnection& c) {
  for (;;) {
    const std::string line = co_await c.ReadLn();
    // Named: GCC 12 may destroy a temporary that lives across a co_await twice.
    const std::string reply = line == "ping" ? "pong" : line;
    co_await c.WriteLnNow(reply);
  }
}

bool HasIpv6Loopback() {
  TTcpServer probe;
  probe.ListenAddresses = {"::1"};
  return probe.Start(0);
}

}  // namespace

TEST(TcpServer, ListensOnlyOnTheAddressesItIsGiven) {
  const bool v6 = HasIpv6Loopback();
  struct Case {
    std::vector<std::string> Listen;
    bool OnV4;
    int OnV6;  // -1: as the resolver has it
    bool NeedsV6;
  } cases[] = {
      {{}, true, true, false},
      {{"127.0.0.1"}, true, false, false},
      {{"[::1]"}, false, true, true},
      {{"::1"}, false, true, true},
      {{"127.0.0.1", "[::1]", "127.0.0.1"}, true, true, true},
      {{"localhost"}, true, -1, false},
  };
  for (const Case& c : cases) {
    if (c.NeedsV6 && !v6) continue;
    TTcpServer server;
    server.OnExecute = Pong;
    server.ListenAddresses = c.Listen;
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const std::string what = c.Listen.empty() ? "(every address)" : c.Listen[0];
    EXPECT_EQ(Answers("127.0.0.1", server.Port()), c.OnV4) << what;
    if (v6 && c.OnV6 >= 0) {
      EXPECT_EQ(Answers("::1", server.Port()), c.OnV6 == 1) << what;
    }
    const std::vector<std::string> bound = server.LocalEndpoints();
    EXPECT_FALSE(bound.empty());
    for (const std::string& e : bound)
      EXPECT_EQ(e.substr(e.rfind(':') + 1), std::to_string(server.Port())) << e;
  }
}

// The peer's address is shown in the dotted form, every byte without
// leading zeros, whatever its digits.
TEST(TcpServer, PeersAreNamedInDottedDecimal) {
  TTcpServer server;
  server.ListenAddresses = {"127.0.0.1"};
  server.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
    c.WriteLn(c.PeerIP());
    co_return;
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  for (const char* source : {"127.0.0.1", "127.0.10.9", "127.100.200.255", "127.99.0.100"})
    EXPECT_EQ(testutil::Exchange(source, server.Port(), ""), std::string(source) + "\r\n");
}

// Voluntary context switches of every thread of this process but the
// calling one: how often the server's threads went to sleep.
long SleepsOfOtherThreads() {
  const std::string self = std::to_string(::gettid());
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    const std::string status = testutil::ReadAll(task.path() / "status");
    const size_t at = status.find("voluntary_ctxt_switches:");
    if (at != std::string::npos) total += std::atol(status.c_str() + at + 24);
  }
  return total;
}

// Every loop waits on the one accept queue; a new connection must wake the
// loop that takes it, not every idle loop, each of which would find nothing
// and sleep again.
TEST(TcpServer, ANewConnectionWakesOneIdleLoop) {
  TTcpServer server;
  server.IoThreads = 4;
  server.ListenAddresses = {"127.0.0.1"};
  server.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
    c.WriteLn("hi");
    co_return;
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(testutil::Exchange("127.0.0.1", server.Port(), ""), "hi\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  constexpr int kConnections = 200;
  const long before = SleepsOfOtherThreads();
  for (int i = 0; i < kConnections; ++i)
    ASSERT_EQ(testutil::Exchange("127.0.0.1", server.Port(), ""), "hi\r\n");
  const double perConnection = static_cast<double>(SleepsOfOtherThreads() - before) / kConnections;
  // One loop wakes, serves and sleeps again; four would make it four.
  EXPECT_LT(perConnection, 2.0);
}

TEST(TcpServer, AnAddressThatCannotBeHadStopsTheStart) {
  for (const char* bad : {"no-such-host.invalid", "300.1.1.1x", "[127.0.0.1", "192.0.2.1"}) {
    TTcpServer server;
    server.ListenAddresses = {"127.0.0.1", bad};
    std::string error;
    EXPECT_FALSE(server.Start(0, &error)) << bad;
    EXPECT_FALSE(server.Active());
    EXPECT_NE(error.find(std::string("address ")), std::string::npos) << error;
  }
}

// A graceful stop: once accepting has stopped, new connections are refused
// while a running session goes on being served.
TEST(TcpServer, StopAcceptingKeepsRunningSessions) {
  TTcpServer server;
  server.OnExecute = Pong;
  server.ListenAddresses = {"127.0.0.1"};
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  TTcpClient running;
  ASSERT_TRUE(running.Connect("127.0.0.1", server.Port()));
  running.WriteLn("ping");
  ASSERT_EQ(running.ReadLn().value_or(""), "pong");
  server.StopAccepting();
  EXPECT_FALSE(Answers("127.0.0.1", server.Port()));
  running.WriteLn("again");
  EXPECT_EQ(running.ReadLn().value_or("<closed>"), "again");
  server.Stop();
  EXPECT_FALSE(running.ReadLn().has_value());
}

namespace {

// What a client got up to the server's close, and how the close came: a
// FIN ends the stream, a reset is an error (and may have cut the reply).
struct TReceived {
  std::string Bytes;
  bool Ended = false;  // a FIN: every byte came
  bool Reset = false;
};

TReceived ReceiveToTheEnd(int fd) {
  TReceived r;
  pollfd p{fd, POLLIN, 0};
  char buffer[65536];
  while (::poll(&p, 1, 10000) > 0) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      r.Bytes.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) r.Ended = true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) r.Reset = errno == ECONNRESET;
    break;
  }
  return r;
}

bool Send(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// Bytes that come in the moment between a session's last read and its end
// are not seen without asking the kernel, and the close then resets the
// connection; the reply, sent before the close, must still reach the client.
TEST(TcpServer, AReplyReachesAClientWhoseExtraBytesCameJustBeforeTheEnd) {
  TTcpServer server;
  server.ListenAddresses = {"127.0.0.1"};
  server.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
    const std::string line = co_await c.ReadLn();
    // Busy without waiting for anything: the last read still counts as
    // having emptied the socket when the extra bytes have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.WriteLn("reply to " + line);
    co_await c.EndReply();
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  const TFileDescriptor fd(testutil::ConnectFrom("127.0.0.1", server.Port()));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(Send(fd.Get(), "request\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Send(fd.Get(), "more\r\n"));
  EXPECT_EQ(ReceiveToTheEnd(fd.Get()).Bytes, "reply to request\r\n");
}

// A client that sent more than the session read still gets the whole reply
// and a clean end: closing with unread bytes would make the kernel send a
// reset, so the server shuts its sending side and drains them first. A
// session that waited for anything after its last read cannot know from
// that read that nothing came meanwhile, and asks the kernel.
TEST(TcpServer, AClientThatSentMoreGetsTheWholeReplyAndACleanEnd) {
  constexpr size_t kBig = 8 << 20;  // more than the sockets' buffers hold
  TTcpServer server;
  server.ListenAddresses = {"127.0.0.1"};
  server.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
    const std::string how = co_await c.ReadLn();
    if (how.find("wait") != std::string::npos) {
      // The client's extra bytes come while the session waits on the pool.
      co_await c.Blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    }
    if (how.find("big") == std::string::npos) {
      co_await c.WriteLnNow("reply to " + how);
      co_return;
    }
    const std::string block(64 * 1024, 'b');
    for (size_t sent = 0; sent < kBig; sent += block.size()) {
      c.Write(block);
      co_await c.Flush();
    }
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  struct Case {
    const char* request;
    const char* later;  // sent once the request is surely read, while the session waits
    size_t size;        // of the reply
  } cases[] = {
      {"extra with the request\r\nextra\r\n", "", 0},
      {"short reply after a wait\r\n", "extra bytes\r\n", 0},
      {"big reply after a wait\r\n", "extra bytes\r\n", kBig},
      {"big reply, extra with the request\r\nextra\r\n", "", kBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const TFileDescriptor fd(testutil::ConnectFrom("127.0.0.1", server.Port()));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(Send(fd.Get(), c.request));
    if (*c.later != '\0') {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      ASSERT_TRUE(Send(fd.Get(), c.later));
    }
    const TReceived got = ReceiveToTheEnd(fd.Get());
    EXPECT_FALSE(got.Reset);
    EXPECT_TRUE(got.Ended);
    if (c.size == 0) {
      const std::string first(c.request, std::string_view(c.request).find("\r\n"));
      EXPECT_EQ(got.Bytes, "reply to " + first + "\r\n");
    } else {
      EXPECT_EQ(got.Bytes.size(), c.size);
    }
  }
}

// Every loop accepts connections itself, from the one queue of the
// listening socket: while one loop is busy (here held in a connection's
// first step), the next connection is taken and served by another loop at
// once, not queued behind the busy one.
TEST(TcpServer, ALoopThatIsBusyHoldsUpNoOtherConnection) {
  for (const unsigned loops : {2u, 4u}) {
    SCOPED_TRACE(loops);
    TTcpServer server;
    server.IoThreads = loops;
    server.ListenAddresses = {"127.0.0.1"};
    std::atomic<int> connections{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    server.OnConnect = [&](TTcpConnection&) {
      {
        const std::lock_guard<std::mutex> hold(lock);
        threads.insert(std::this_thread::get_id());
      }
      if (connections++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    server.OnExecute = Pong;
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    TTcpClient holding;
    ASSERT_TRUE(holding.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(testutil::Eventually([&] { return connections > 0; }));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Answers("127.0.0.1", server.Port())) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    holding.WriteLn("ping");
    EXPECT_EQ(holding.ReadLn().value_or(""), "pong");
    const std::lock_guard<std::mutex> hold(lock);
    EXPECT_GT(threads.size(), 1u);
  }
}

// A loop takes a few connections per turn; the ones still waiting after a
// turn are taken in the next turns without a new connection to announce
// them, also when a single loop serves them all.
TEST(TcpServer, ConnectionsQueuedWhileTheLoopWasBusyAreAllTaken) {
  TTcpServer server;
  server.IoThreads = 1;
  server.ListenAddresses = {"127.0.0.1"};
  std::atomic<int> connections{0};
  server.OnConnect = [&](TTcpConnection&) {
    if (connections++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  };
  server.OnExecute = Pong;
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  TTcpClient holding;
  ASSERT_TRUE(holding.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(testutil::Eventually([&] { return connections > 0; }));
  // Queued behind the busy loop, all at once, each with its request.
  std::vector<TFileDescriptor> queued;
  for (int i = 0; i < 40; ++i) {
    queued.emplace_back(testutil::ConnectFrom("127.0.0.1", server.Port()));
    ASSERT_TRUE(queued.back()) << i;
    ASSERT_TRUE(Send(queued.back().Get(), "ping\r\n")) << i;
  }
  for (size_t i = 0; i < queued.size(); ++i) {
    pollfd p{queued[i].Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << i;
    char reply[16] = {};
    EXPECT_EQ(::recv(queued[i].Get(), reply, sizeof reply - 1, 0), 6) << i;
    EXPECT_STREQ(reply, "pong\r\n") << i;
  }
  EXPECT_EQ(connections, 41);
}

// However many loops listen on it, a port in use stays with its server: a
// second server asking for it fails to start, and the first keeps every
// connection.
TEST(TcpServer, APortInUseStaysWithItsServer) {
  for (const bool everyAddress : {false, true}) {
    SCOPED_TRACE(everyAddress ? "every address" : "127.0.0.1");
    TTcpServer first, second;
    first.IoThreads = second.IoThreads = 3;
    if (!everyAddress) first.ListenAddresses = second.ListenAddresses = {"127.0.0.1"};
    first.OnExecute = Pong;
    std::string error;
    ASSERT_TRUE(first.Start(0, &error)) << error;
    second.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
      co_await c.WriteLnNow("the second server");
    };
    EXPECT_FALSE(second.Start(first.Port(), &error));
    EXPECT_FALSE(second.Active());
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Answers("127.0.0.1", first.Port())) << i;
  }
}

// A connection whose request comes in pieces is made known to its loop;
// one whose request came whole never is. Closed, both give their
// descriptor back, and the next connections (which get the same numbers)
// wait and are woken as the first did.
TEST(TcpServer, ConnectionsThatWaitedLeaveNothingBehindForTheNext) {
  TTcpServer server;
  server.IoThreads = 1;
  server.RequestLines = 2;
  server.ListenAddresses = {"127.0.0.1"};
  server.OnExecute = [](TTcpConnection& c) -> asio::awaitable<void> {
    const std::string a = co_await c.ReadLn();
    const std::string b = co_await c.ReadLn();
    co_await c.WriteLnNow(a + "+" + b);
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  for (int i = 0; i < 60; ++i) {
    const bool pieces = i % 3 != 0;
    const TFileDescriptor fd(testutil::ConnectFrom("127.0.0.1", server.Port()));
    ASSERT_TRUE(fd);
    const std::string n = std::to_string(i);
    if (pieces) {
      ASSERT_TRUE(Send(fd.Get(), "a" + n + "\r\n"));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      ASSERT_TRUE(Send(fd.Get(), "b" + n + "\r\n"));
    } else {
      ASSERT_TRUE(Send(fd.Get(), "a" + n + "\r\nb" + n + "\r\n"));
    }
    const TReceived got = ReceiveToTheEnd(fd.Get());
    EXPECT_EQ(got.Bytes, "a" + n + "+b" + n + "\r\n") << i;
    EXPECT_TRUE(got.Ended) << i;
  }
  WaitIdle(server);
  EXPECT_EQ(server.SessionCount(), 0u);
}

// A file goes out byte for byte behind the lines queued before it, whether
// it is small enough to be read into the reply or sent by the kernel, and
// whether the socket takes it at once or the peer reads slowly; a peer that
// takes nothing is a stalled send, and a file that ends before its count
// leaves what it had, with the failure reply behind it.
TEST(TcpServer, FilesSendTheSameBytesWhateverThePeerTakes) {
  enum class TPeer { ReadsAtOnce, ReadsLate, TakesNothing };
  struct Case {
    const char* What;
    size_t FileSize;
    int64_t Count;
    size_t QueuedAhead;  // bytes queued before the size line
    TPeer Peer;
    const char* Outcome;
  } cases[] = {
      {"small file, room at once", 4096, 4096, 0, TPeer::ReadsAtOnce, "sent"},
      {"small file behind a backlog", 4096, 4096, 32 << 20, TPeer::ReadsLate, "sent"},
      {"small file, peer takes nothing", 4096, 4096, 32 << 20, TPeer::TakesNothing, "stalled"},
      {"small file ends early", 100, 200, 0, TPeer::ReadsAtOnce, "short"},
      {"large file behind a backlog", 1 << 20, 1 << 20, 32 << 20, TPeer::ReadsLate, "sent"},
      {"large file ends early", 100000, 200000, 0, TPeer::ReadsAtOnce, "short"},
  };
  testutil::TempDir dir;
  std::mutex lock;
  std::vector<std::string> outcomes(std::size(cases));
  std::vector<int64_t> reported(std::size(cases), -1);
  std::vector<std::string> files;
  for (const Case& c : cases) {
    std::string content(c.FileSize, '\0');
    for (size_t i = 0; i < c.FileSize; ++i) content[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    files.push_back(dir.File("f" + std::to_string(files.size()), content));
  }

  TTcpServer server;
  server.ListenAddresses = {"127.0.0.1"};
  server.OnExecute = [&](TTcpConnection& c) -> asio::awaitable<void> {
    const size_t n = std::stoul(co_await c.ReadLn());
    const Case& k = cases[n];
    const TFileDescriptor file(::open(files[n].c_str(), O_RDONLY | O_CLOEXEC));
    c.SetSendStallTime(std::chrono::milliseconds(300));
    if (k.QueuedAhead > 0) c.Write(std::string(k.QueuedAhead, 'q'));
    c.WriteLn(std::to_string(k.Count));
    std::string outcome = "sent";
    try {
      co_await c.SendFile(file.Get(), 0, k.Count, [&, n](int64_t done) {
        const std::lock_guard<std::mutex> hold(lock);
        reported[n] = done;
      });
    } catch (const TFileSendError&) {
      outcome = "short";
    } catch (const TSendStalled&) {
      outcome = "stalled";
    }
    {
      const std::lock_guard<std::mutex> hold(lock);
      outcomes[n] = outcome;
    }
    if (outcome == "stalled") co_return;
    if (outcome == "short") c.WriteLn("ERR");
    co_await c.EndReply();
  };
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;

  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& k = cases[n];
    SCOPED_TRACE(k.What);
    const TFileDescriptor fd(testutil::ConnectFrom("127.0.0.1", server.Port()));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(Send(fd.Get(), std::to_string(n) + "\r\n"));
    const auto outcome = [&] {
      const std::lock_guard<std::mutex> hold(lock);
      return outcomes[n];
    };
    if (k.Peer == TPeer::TakesNothing) {
      ASSERT_TRUE(testutil::Eventually([&] { return !outcome().empty(); }));
      EXPECT_EQ(outcome(), k.Outcome);
      continue;
    }
    if (k.Peer == TPeer::ReadsLate) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const TReceived got = ReceiveToTheEnd(fd.Get());
    EXPECT_TRUE(got.Ended);
    EXPECT_EQ(outcome(), k.Outcome);
    const std::string content = testutil::ReadAll(files[n]);
    std::string expected = std::string(k.QueuedAhead, 'q') + std::to_string(k.Count) + "\r\n" +
                           content + (outcome() == "short" ? "ERR\r\n" : "");
    ASSERT_EQ(got.Bytes.size(), expected.size());
    EXPECT_TRUE(got.Bytes == expected) << "the bytes differ";
    if (outcome() == "sent") {
      const std::lock_guard<std::mutex> hold(lock);
      EXPECT_EQ(reported[n], k.Count) << "the last report is the whole file";
    }
  }
  WaitIdle(server);
}
