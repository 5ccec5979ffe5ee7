// The metrics endpoint of the real tarnhold program against the real
// Prometheus tools: promtool accepts a scrape, and a prometheus server run
// with the example scrape configuration counts exactly the downloads made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/tcpclient.h"
#include "tests/support/child_process.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

// A whole HTTP exchange with 127.0.0.1:port (the request asks the peer to
// close); the response, or empty when there is no connection.
std::string HttpGet(uint16_t port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[65536];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
      }
    }
  }
  close(fd);
  return out;
}

std::string Body(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// A port free on 127.0.0.1 just now, for a program that must be told one.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `text` with every `from` replaced by `to`; fails the test when there is none.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size(), ++count)
    text.replace(at, from.size(), to);
  EXPECT_GT(count, 0u) << from;
  return text;
}

// The port in "<after>(PORT)" or "<after>(ADDRESS:PORT)" in `text`.
uint16_t PortAfter(const std::string& text, const std::string& after) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return 0;
  const size_t close = text.find(')', at);
  const std::string inside = text.substr(at + after.size(), close - at - after.size());
  return static_cast<uint16_t>(std::stoi(inside.substr(inside.rfind(':') + 1)));
}

class Prometheus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/prometheus", X_OK) != 0 || access("/usr/bin/promtool", X_OK) != 0)
      GTEST_SKIP() << "prometheus is not installed (scripts/install-deps installs it)";
    home_ = dir_.Dir("files");
    data_ = dir_.Dir("data");
    std::ofstream(home_ + "/setup.exe") << "installer bytes\n";
    testutil::ChildProcess add(TARNHOLD_BIN,
                               {"header", "add", "app \"one\"", home_, "--data-dir", data_});
    ASSERT_EQ(add.Wait(), 0) << add.Err();
    server_ = std::make_unique<testutil::ChildProcess>(
        TARNHOLD_BIN, std::vector<std::string>{"--headless", "--data-dir", data_, "--port", "0",
                                               "--metrics", "127.0.0.1:0"});
    ASSERT_TRUE(server_->WaitFor("Metrics endpoint started (")) << server_->Out() << server_->Err();
    port_ = PortAfter(server_->Out(), "File server started (");
    metrics_ = PortAfter(server_->Out(), "Metrics endpoint started (");
    ASSERT_NE(port_, 0);
    ASSERT_NE(metrics_, 0);
  }

  void TearDown() override {
    if (server_) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Wait(), 0) << server_->Err();
    }
  }

  void Download() {
    TTcpClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", port_));
    for (const char* line : {"app \"one\"", "GETFILE", "setup.exe"}) c.WriteLn(line);
    std::string reply;
    while (auto line = c.ReadLn()) reply += (reply.empty() ? "" : " ") + *line;
    ASSERT_EQ(reply, "YES 16 installer bytes");
  }

  testutil::TempDir dir_;
  std::string home_, data_;
  std::unique_ptr<testutil::ChildProcess> server_;
  uint16_t port_ = 0, metrics_ = 0;
};

TEST_F(Prometheus, PromtoolAcceptsAScrape) {
  Download();
  const std::string scrape = Body(HttpGet(metrics_, "/metrics"));
  ASSERT_NE(scrape.find("tarnhold_downloads_total 1\n"), std::string::npos) << scrape;
  ASSERT_NE(scrape.find("header=\"app \\\"one\\\"\""), std::string::npos) << scrape;
  testutil::ChildProcess check("/usr/bin/promtool", {"check", "metrics"}, scrape);
  EXPECT_EQ(check.Wait(), 0) << check.Out() << check.Err();
  // promtool lints as well as parses; it finds nothing to say.
  EXPECT_EQ(check.Out() + check.Err(), "");
}

TEST_F(Prometheus, ServerScrapingTheExampleCountsEveryDownload) {
  const int downloads = 7;
  for (int i = 0; i < downloads; ++i) Download();

  // The example configuration with only the target and the interval changed.
  std::string config = ReadFile(PROMETHEUS_EXAMPLE);
  config = ReplaceAll(config, "127.0.0.1:9464", "127.0.0.1:" + std::to_string(metrics_));
  config = ReplaceAll(config, "scrape_interval: 15s", "scrape_interval: 1s");
  config = ReplaceAll(config, "scrape_timeout: 10s", "scrape_timeout: 1s");
  const std::string configFile = dir_.File("prometheus.yml", config);
  const uint16_t web = FreePort();
  testutil::ChildProcess prometheus(
      "/usr/bin/prometheus",
      {"--config.file=" + configFile, "--storage.tsdb.path=" + dir_.Dir("tsdb"),
       "--web.listen-address=127.0.0.1:" + std::to_string(web), "--log.level=warn"});

  // Up to a minute for the start and the first scrapes; the answer holds
  // the sample's value as a string: "value":[<time>,"7"].
  const std::string expected = "\"" + std::to_string(downloads) + "\"]";
  std::string last;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    last = Body(HttpGet(web, "/api/v1/query?query=tarnhold_downloads_total"));
    if (last.find(expected) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_NE(last.find("\"job\":\"tarnhold\""), std::string::npos) << last;
  EXPECT_NE(last.find(expected), std::string::npos) << last << prometheus.Err();
  prometheus.Signal(SIGTERM);
  prometheus.Wait();
}

}  // namespace
