// Starting and stopping the listener in-process, with the log lines and the
// online-time calls that go with it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/tcpclient.h"
#include "server/protocol/file_server.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"
#include "server/state/statistics.h"
#include "session_fixture.h"
#include "tests/support/raw_exchange.h"
#include "tests/support/testutil.h"

namespace {

// Each test drives one TFileServer through the process-wide settings, log queue and statistics,
// which SetUp prepares before any start. SetPort writes the setting, StartServer acts on it, and
// the outcome is read back from the status text, the Listener's port, the counters and the queued
// log lines. Taking the logs empties the queue, so the point where a test calls TakeLogs decides
// which lines its next comparison sees.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.Path();
    InitSettings(folder_);
    InitLogQueue();
    InitStatistics();
    ResetStatistics(true);
  }
  void TearDown() override {
    // Runs even where a test has already stopped the server, and comes before the clearing so that
    // a stop line does not stay queued for the next test.
    server_.StopServer();
    ClearLogQueue();
  }
  // Declared before the server, so it is destroyed after it: the folder outlives its user.
  testutil::TempDir temp_;
  std::string folder_;
  TFileServer server_;
};

}  // namespace

TEST_F(Lifecycle, StartStopAndStartAgain) {
  const uint16_t port = testutil::FreePort();
  SetPort(port);
  const std::string started = "File server started (" + std::to_string(port) + ")";
  EXPECT_EQ(server_.StatusText(), "File Stopped");
  EXPECT_TRUE(server_.StartServer());
  EXPECT_EQ(server_.StatusText(), "File Running");
  EXPECT_GT(server_.ServerStarted(), 0);
  EXPECT_GT(GetStatTimes().started, 0);
  // A start while running changes nothing and logs nothing.
  EXPECT_TRUE(server_.StartServer());
  server_.StopServer();
  EXPECT_EQ(server_.StatusText(), "File Stopped");
  EXPECT_EQ(server_.ServerStarted(), 0);
  EXPECT_EQ(GetStatTimes().started, 0);
  server_.StopServer();  // stopping twice logs nothing either
  EXPECT_TRUE(server_.StartServer());
  // This is the first take in the test, so exactly three lines show that the repeated start and
  // the repeated stop were silent.
  EXPECT_EQ(TakeLogs(), (std::vector<std::string>{started, "File server Stopped", started}));
}

TEST_F(Lifecycle, PortTakenLeavesTheServerStopped) {
  TFileServer other;
  SetPort(0);
  ASSERT_TRUE(other.StartServer());
  // Both servers log to the same queue; dropping the other's start line leaves only the failure to
  // compare below.
  TakeLogs();
  SetPort(other.Listener.Port());
  std::string why;
  EXPECT_FALSE(server_.StartServer(&why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(TakeLogs(), (std::vector<std::string>{"Failed to start File Server: " + why}));
  EXPECT_EQ(server_.StatusText(), "File Stopped");
  other.StopServer();
  // A port out of range fails the same way.
  SetPort(70000);
  EXPECT_FALSE(server_.StartServer());
  EXPECT_EQ(TakeLogs().back(), "Failed to start File Server: port 70000 is not a TCP port");
}

TEST_F(Lifecycle, ChangedPortTakesEffectAtTheNextStart) {
  const uint16_t first = testutil::FreePort();
  SetPort(first);
  ASSERT_TRUE(server_.StartServer());
  const uint16_t second = testutil::FreePort();
  SetPort(second);
  EXPECT_EQ(server_.Listener.Port(), first);
  server_.StopServer();
  ASSERT_TRUE(server_.StartServer());
  EXPECT_EQ(server_.Listener.Port(), second);
  EXPECT_EQ(TakeLogs().back(), "File server started (" + std::to_string(second) + ")");
}

TEST_F(Lifecycle, ConnectionsAreCountedAndClientsFollowTheSessions) {
  SetPort(0);
  ASSERT_TRUE(server_.StartServer());
  // Only the difference from this baseline is checked, so earlier connections do not matter.
  const int64_t before = GetRunConnections();
  TTcpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", server_.Listener.Port()));
  // A connection that has sent nothing yet is taken after a second.
  EXPECT_TRUE(testutil::Eventually([] { return GetClients() == 1; }));
  c.WriteLn("");
  c.ReadLn();
  c.Disconnect();
  // The session ends on its own time after the disconnect; this polls for at most about a second
  // (200 times 5 ms).
  for (int i = 0; i < 200 && GetClients() > 0; ++i) usleep(5000);
  EXPECT_EQ(GetClients(), 0);
  EXPECT_EQ(GetRunConnections() - before, 1);
}
