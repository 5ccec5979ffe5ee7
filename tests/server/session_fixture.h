// A running file server on 127.0.0.1 with a temporary home directory, and a
// few helpers to talk to it and read what it logged.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcpclient.h"
#include "server/protocol/file_server.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/password_backoff.h"
#include "tests/server/server_tables_scope.h"
#include "tests/support/testutil.h"

// The event log lines queued so far, taken out of the queue.
inline std::vector<std::string> TakeLogs() {
  std::vector<std::string> out;
  TDateTime t;
  std::string s;
  while (TakeLog(t, s)) out.push_back(s);
  return out;
}

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wrong passwords of earlier tests, all from 127.0.0.1, do not slow
    // this one.
    password_backoff::Reset();
    home_ = homeDir_.Path();
    server_ = std::make_unique<TFileServer>();
    // Several loops whatever the machine, so connections are handed from
    // the accepting loop to others as on a large server.
    server_->Listener.IoThreads = 3;
    std::string error;
    ASSERT_TRUE(server_->Listener.Start(0, &error)) << error;
  }

  void TearDown() override {
    server_.reset();
  }

  const std::string& Home() const { return home_; }
  uint16_t Port() const { return server_->Listener.Port(); }
  TFileServer& Server() { return *server_; }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = home_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A client that has sent the given lines and nothing more; nullptr when
  // it cannot connect.
  std::unique_ptr<TTcpClient> Send(const std::vector<std::string>& lines) {
    auto c = std::make_unique<TTcpClient>();
    if (!c->Connect("127.0.0.1", Port())) return nullptr;
    for (const auto& l : lines) c->WriteLn(l);
    return c;
  }

  // Sends the request lines; answers every "PAS" with the next of `answers`;
  // returns the reply lines joined by blanks, up to the server's close.
  std::string Ask(const std::vector<std::string>& request,
                  const std::vector<std::string>& answers = {}) {
    TTcpClient client;
    if (!client.Connect("127.0.0.1", Port())) return "<no connection>";
    lastPort_ = client.LocalPort();
    for (const auto& line : request) client.WriteLn(line);
    std::string reply;
    size_t next = 0;
    while (auto line = client.ReadLn()) {
      if (!reply.empty()) reply += ' ';
      reply += *line;
      if (*line == "PAS" && next < answers.size()) client.WriteLn(answers[next++]);
    }
    client.Disconnect();
    WaitIdle();
    return reply;
  }

  // Makes Peer() name this client.
  void Remember(const TTcpClient& c) { lastPort_ = c.LocalPort(); }

  // "127.0.0.1:<port>" of the last client of Ask, or of the given one.
  std::string Peer() const { return "127.0.0.1:" + std::to_string(lastPort_); }
  static std::string Peer(const TTcpClient& c) {
    return "127.0.0.1:" + std::to_string(c.LocalPort());
  }

  // Waits until every session has ended.
  void WaitIdle() {
    for (int i = 0; i < 1000 && server_->Listener.SessionCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The lines queued once every session has ended.
  std::vector<std::string> Logs() {
    WaitIdle();
    return TakeLogs();
  }

  static std::vector<std::string> Lines(std::initializer_list<std::string> l) { return l; }

 private:
  ServerTablesScope tables_;
  testutil::TempDir homeDir_;
  std::string home_;
  std::unique_ptr<TFileServer> server_;
  uint16_t lastPort_ = 0;
};
