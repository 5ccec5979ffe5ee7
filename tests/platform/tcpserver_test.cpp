#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/filedescriptor.h"
#include "platform/tcpclient.h"
#include "platform/tcpconnection.h"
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
