// A real redis-server of the test's own, on a free loopback port with its
// files in a temporary folder (never the system's service), and a client to
// look into it. It can be stopped with or without its data and started
// again on the same port.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/cluster/redis_address.h"
#include "server/cluster/redis_link.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_exchange.h"
#include "tests/support/testutil.h"

class TestRedis {
 public:
  static constexpr const char* kProgram = "/usr/bin/redis-server";

  // `password`: the Redis asks for it (requirepass).
  explicit TestRedis(std::string password = "")
      : port_(testutil::FreePort()), password_(std::move(password)) {
    Start();
  }
  ~TestRedis() { Stop(false); }
  TestRedis(const TestRedis&) = delete;
  TestRedis& operator=(const TestRedis&) = delete;

  static bool Installed() { return std::filesystem::exists(kProgram); }

  // Starts it with whatever data its folder holds.
  void Start() {
    std::vector<std::string> args = {"--port",       std::to_string(port_),
                                     "--bind",       "127.0.0.1",
                                     "--save",       "",
                                     "--appendonly", "no",
                                     "--dir",        dir_.Path(),
                                     "--logfile",    dir_.Path() + "/redis.log"};
    if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
    process_ = std::make_unique<testutil::ChildProcess>(kProgram, args);
    for (int i = 0; i < 200; ++i) {
      client_.reset();
      if (Client() != nullptr) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "redis-server did not start on port " << port_;
  }

  // Stops it; with `save`, its data is written first and read at the next
  // Start, as a Redis restarted with its data.
  void Stop(bool save) {
    if (!process_) return;
    if (TRedisClient* c = Client()) c->Run({"SHUTDOWN", save ? "SAVE" : "NOSAVE"});
    client_.reset();
    if (!process_->WaitUntilExit(std::chrono::seconds(10))) process_->Signal(SIGKILL);
    process_.reset();
    if (!save) std::filesystem::remove(dir_.Path() + "/dump.rdb");
  }

  uint16_t Port() const { return port_; }
  std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  TRedisAddress Address() const {
    TRedisAddress a;
    ParseRedisUrl(Url(), a);
    a.Password = password_;
    return a;
  }

  // A command's reply; nothing when Redis does not answer.
  std::optional<TRedisValue> Run(const std::vector<std::string>& args) {
    TRedisClient* c = Client();
    if (c == nullptr) return std::nullopt;
    std::optional<TRedisValue> r = c->Run(args);
    if (!r) client_.reset();
    return r;
  }
  // A text reply, or "" for anything else.
  std::string Text(const std::vector<std::string>& args) {
    const std::optional<TRedisValue> r = Run(args);
    return r && r->AsText() ? *r->AsText() : std::string();
  }
  int64_t Number(const std::vector<std::string>& args, int64_t otherwise = -999) {
    const std::optional<TRedisValue> r = Run(args);
    int64_t n = 0;
    return r && r->AsInteger(n) ? n : otherwise;
  }

 private:
  TRedisClient* Client() {
    if (!client_) {
      auto c = std::make_unique<TRedisClient>();
      if (!c->Connect(Address(), nullptr)) return nullptr;
      client_ = std::move(c);
    }
    return client_.get();
  }

  testutil::TempDir dir_;
  uint16_t port_;
  std::string password_;
  std::unique_ptr<testutil::ChildProcess> process_;
  std::unique_ptr<TRedisClient> client_;
};

// Waits up to `within` for `done`; true when it came.
template <class F>
bool Eventually(F done, std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
