// Cluster: one connection to Redis on an Asio loop (the cluster's store
// thread, server/cluster/shared_table.h). Commands are pipelined: each is
// written as soon as it is sent and its reply handler waits in line; every
// reply goes to the oldest handler, a subscription's messages to OnPush.
// Nothing here blocks: the connect, the writes and the reads are the loop's,
// and a reply later than ReplyTimeout fails the link like a reset does.
//
// Every member is called on the loop's thread. A link is used for one
// connection: after a failure or Close, the owner makes a new one.
#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/cluster/redis_address.h"
#include "server/cluster/redis_reply.h"

class TRedisLink : public std::enable_shared_from_this<TRedisLink> {
 public:
  // The reply, or nullptr when the link failed or closed before it came.
  using TReplyHandler = std::function<void(const TRedisValue* reply)>;
  using TPushHandler = std::function<void(TRedisValue message)>;
  using TFailureHandler = std::function<void(const std::string& why)>;
  using TConnectHandler = std::function<void(const std::string& error)>;

  static std::shared_ptr<TRedisLink> Create(asio::io_context& loop);
  ~TRedisLink();
  TRedisLink(const TRedisLink&) = delete;
  TRedisLink& operator=(const TRedisLink&) = delete;

  std::chrono::milliseconds ConnectTimeout{2000};
  std::chrono::milliseconds ReplyTimeout{3000};
  // Called once when an open link fails (a reset, a reply that is no
  // protocol or that nobody asked for, a late reply); not after Close.
  TFailureHandler OnFailure;
  // Set on a subscription's link: arrays whose first item is "message".
  TPushHandler OnPush;

  // Resolves and connects; `done` gets an empty error once connected, or
  // why not (a time-out is ConnectTimeout).
  void Connect(const std::string& host, uint16_t port, TConnectHandler done);
  // Sends one command; `onReply` gets its reply (possibly an error reply),
  // or nullptr, later, on the loop, when the link is not open or fails
  // first.
  void Send(const std::vector<std::string>& args, TReplyHandler onReply);
  // Ends the link; every reply still waited for gets nullptr.
  void Close();
  bool IsOpen() const { return FOpen; }
  size_t Waiting() const { return FWaiting.size(); }

 private:
  explicit TRedisLink(asio::io_context& loop);
  void Read();
  void Write();
  void Watch();
  void Dispatch(TRedisValue reply);
  void Fail(const std::string& why, bool tell);

  struct TWaiting {
    TReplyHandler Handler;
    std::chrono::steady_clock::time_point Sent;
  };

  asio::io_context& FLoop;
  asio::ip::tcp::resolver FResolver;
  asio::ip::tcp::socket FSocket;
  asio::steady_timer FTimer;
  TReplyReader FReader;
  std::deque<TWaiting> FWaiting;
  std::string FOut;      // commands not yet handed to a write
  std::string FWriting;  // the write in progress
  bool FWriteBusy = false;
  bool FOpen = false;
  bool FEnded = false;  // closed or failed: never open again
  std::array<char, 65536> FIn{};
};

// One connection to Redis driven on the calling thread, for the commands
// and the tests: each call waits for its answer (at most the link's reply
// time-out). Not for a server's threads.
class TRedisClient {
 public:
  TRedisClient() = default;
  ~TRedisClient();
  TRedisClient(const TRedisClient&) = delete;
  TRedisClient& operator=(const TRedisClient&) = delete;

  // Connects, authenticates and selects the address's database.
  bool Connect(const TRedisAddress& address, std::string* error);
  // The reply (possibly an error reply); nothing, with why, when the link
  // failed first.
  std::optional<TRedisValue> Run(const std::vector<std::string>& args,
                                 std::string* error = nullptr);

 private:
  asio::io_context FLoop{1};
  std::shared_ptr<TRedisLink> FLink;
  std::string FFailure;
};
