// Tarnhold behind the real HAProxy, run with the example configuration of
// packaging/examples/haproxy.cfg (only its addresses and ports changed to
// loopback ones, and its log socket's path): the client's address reaches
// the servers through the PROXY header, and the balancer's health checks
// leave no log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/raw_exchange.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

const char* const kHaproxy = "/usr/sbin/haproxy";

int RunTarnhold(std::vector<std::string> args, std::string* out = nullptr) {
  testutil::ChildProcess p(TARNHOLD_BIN, std::move(args));
  const int status = p.Wait();
  if (out) *out = p.Out();
  return status;
}

class BehindHaproxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kHaproxy)) << "HAProxy is missing: run scripts/install-deps";
    char tmpl[] = "/tmp/tarnhold-haproxy-XXXXXX";
    root_ = mkdtemp(tmpl);
    home_ = root_ + "/files";
    fs::create_directories(home_);
    std::ofstream(home_ + "/setup.exe") << "installer bytes\r\n";

    // Every server line of the example gets a server of its own.
    const std::string example = testutil::ReadAll(HAPROXY_EXAMPLE);
    const std::regex serverLine(R"((\n\s*server\s+\S+\s+)(\S+))");
    std::string config;
    auto from = example.cbegin();
    for (std::sregex_iterator it(example.begin(), example.end(), serverLine), end; it != end;
         ++it) {
      const size_t index = servers_.size();
      const std::string data = root_ + "/data" + std::to_string(index);
      fs::create_directories(data);
      ASSERT_EQ(RunTarnhold({"header", "add", "app", home_, "--data-dir", data}), 0);
      auto server = std::make_unique<testutil::ChildProcess>(
          TARNHOLD_BIN, std::vector<std::string>{"--headless", "--data-dir", data, "--port", "0",
                                                 "--listen", "127.0.0.1", "--proxy-from",
                                                 "127.0.0.1"});
      ASSERT_TRUE(server->WaitFor("File server started (")) << server->Out() << server->Err();
      const std::string& out = server->Out();
      const int port = std::stoi(out.substr(out.find("File server started (") + 21));
      config.append(from, (*it)[2].first);
      config += "127.0.0.1:" + std::to_string(port);
      from = (*it)[2].second;
      servers_.push_back(std::move(server));
      dataFolders_.push_back(data);
      ports_.push_back(static_cast<uint16_t>(port));
    }
    config.append(from, example.cend());
    ASSERT_GE(servers_.size(), 2u) << "the example should balance several servers";

    const std::regex bindLine(R"((\n\s*bind\s+)\S+)");
    balancerPort_ = testutil::FreePort();
    config = std::regex_replace(config, bindLine, "$1@BIND@");
    config.replace(config.find("@BIND@"), 6, "127.0.0.1:" + std::to_string(balancerPort_));
    // No system log socket in a test's sandbox: the log goes to the test's folder.
    config = std::regex_replace(config, std::regex("/dev/log"), root_ + "/haproxy-log.sock");
    const std::string file = root_ + "/haproxy.cfg";
    std::ofstream(file) << config;
    haproxy_ = std::make_unique<testutil::ChildProcess>(
        kHaproxy, std::vector<std::string>{"-db", "-f", file});
    ASSERT_TRUE(testutil::Eventually(
        [&] { return testutil::Exchange("127.0.0.1", balancerPort_, "") != testutil::kNoConnection; },
        std::chrono::seconds(20)))
        << haproxy_->Out() << haproxy_->Err();
  }

  void TearDown() override {
    if (haproxy_) {
      haproxy_->Signal(SIGTERM);
      haproxy_->Wait();
    }
    for (auto& s : servers_) {
      s->Signal(SIGTERM);
      s->Wait();
    }
    fs::remove_all(root_);
  }

  // Connections a server has taken since its start, from `tarnhold status`.
  int64_t Connections(size_t server) {
    std::string out;
    RunTarnhold({"status", "--data-dir", dataFolders_[server]}, &out);
    const size_t at = out.find(" open, ");
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + 7));
  }

  std::string root_, home_;
  std::vector<std::unique_ptr<testutil::ChildProcess>> servers_;
  std::vector<std::string> dataFolders_;
  std::vector<uint16_t> ports_;
  uint16_t balancerPort_ = 0;
  std::unique_ptr<testutil::ChildProcess> haproxy_;
};

TEST_F(BehindHaproxy, TheClientsAddressReachesTheServer) {
  const std::string request = "app\r\nGETFILE\r\nsetup.exe\r\n";
  EXPECT_EQ(testutil::Exchange("127.0.0.2", balancerPort_, request), "YES\r\n17\r\ninstaller bytes\r\n");

  // The server that served it logged the client and recorded it as the
  // header's last address.
  size_t served = servers_.size();
  ASSERT_TRUE(testutil::Eventually([&] {
    for (size_t i = 0; i < servers_.size(); ++i)
      if (servers_[i]->Out().find("> File \"setup.exe\" sent") != std::string::npos) served = i;
    return served < servers_.size();
  }));
  const std::string& log = servers_[served]->Out();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(> 127\.0\.0\.2:\d+:app> File "setup\.exe" sent)")))
      << log;
  // The log file's writer has a thread of its own, which writes the line
  // within moments of the console's.
  EXPECT_TRUE(testutil::Eventually([&] {
    return testutil::ReadAll(dataFolders_[served] + "/fileserverlog.txt").find("127.0.0.2:") !=
           std::string::npos;
  }));
  std::string list;
  ASSERT_EQ(RunTarnhold({"header", "list", "--data-dir", dataFolders_[served]}, &list), 0);
  EXPECT_NE(list.find("127.0.0.2"), std::string::npos) << list;
}

TEST_F(BehindHaproxy, HeadersAreTakenOnlyFromTheBalancer) {
  // From an untrusted address a PROXY line is a header name like any other.
  const std::string forged = "PROXY TCP4 203.0.113.9 127.0.0.1 5000 4995\r\napp\r\nGETFILE\r\nsetup.exe\r\n";
  EXPECT_EQ(testutil::Exchange("127.0.0.2", ports_[0], forged), "HDR\r\n");
  EXPECT_TRUE(servers_[0]->WaitFor("> Header check failed PROXY TCP4 203.0.113.9"));
  EXPECT_NE(servers_[0]->Out().find("127.0.0.2:"), std::string::npos);
  // From the balancer's address a connection without a header is closed
  // with nothing sent.
  EXPECT_EQ(testutil::Exchange("127.0.0.1", ports_[0], "app\r\nGETFILE\r\nsetup.exe\r\n"), "");
  EXPECT_TRUE(servers_[0]->WaitFor("> Connection closed: no valid PROXY header ("));
  std::string list;
  ASSERT_EQ(RunTarnhold({"header", "list", "--data-dir", dataFolders_[0]}, &list), 0);
  EXPECT_EQ(list.find("203.0.113.9"), std::string::npos) << list;
  EXPECT_EQ(list.find("setup.exe"), std::string::npos) << list;
}

TEST_F(BehindHaproxy, HealthChecksLeaveNoLogLines) {
  std::vector<size_t> linesAtStart;
  for (auto& s : servers_) linesAtStart.push_back(s->Out().size());
  // Every server has been checked a few times (every 2 s).
  EXPECT_TRUE(testutil::Eventually(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (size_t i = 0; i < servers_.size(); ++i)
          if (Connections(i) < 3) return false;
        return true;
      },
      std::chrono::seconds(30)));
  for (size_t i = 0; i < servers_.size(); ++i)
    EXPECT_EQ(servers_[i]->Out().substr(linesAtStart[i]), "") << "server " << i;
}

}  // namespace
