#include "platform/tcpserver.h"

#include <signal.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/redirect_error.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/tcpconnection.h"

using asio::ip::tcp;

struct TTcpServer::TState {
  // One event loop and its thread.
  struct TLoop {
    asio::io_context Io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::thread Thread;
  };

  asio::awaitable<void> AcceptLoop(TTcpServer& server, tcp::acceptor& acceptor);

  std::vector<std::unique_ptr<TLoop>> Loops;  // the acceptors live on the first
  size_t NextLoop = 0;                        // round robin, used on the first loop only
  std::unique_ptr<asio::thread_pool> Blocking;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::mutex Lock;  // guards Sessions and Stopping's change
  std::condition_variable SessionsDone;
  std::unordered_map<TTcpConnection*, std::weak_ptr<TTcpConnection>> Sessions;
  std::atomic<bool> Stopping{false};
};

TTcpServer::TTcpServer() : FState(std::make_unique<TState>()) {}

TTcpServer::~TTcpServer() {
  Stop();
}

asio::thread_pool& TTcpServer::BlockingPool() {
  return *FState->Blocking;
}

size_t TTcpServer::SessionCount() {
  std::lock_guard<std::mutex> hold(FState->Lock);
  return FState->Sessions.size();
}

bool TTcpServer::SessionStarted(const std::shared_ptr<TTcpConnection>& c) {
  std::lock_guard<std::mutex> hold(FState->Lock);
  if (FState->Stopping) return false;
  FState->Sessions.emplace(c.get(), c);
  return true;
}

void TTcpServer::SessionEnded(TTcpConnection* c) {
  std::lock_guard<std::mutex> hold(FState->Lock);
  FState->Sessions.erase(c);
  if (FState->Sessions.empty()) FState->SessionsDone.notify_all();
}

asio::awaitable<void> TTcpServer::TState::AcceptLoop(TTcpServer& server, tcp::acceptor& acceptor) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    std::error_code ec;
    tcp::endpoint peer;
    // The new connection belongs to the next loop in turn from the start.
    TLoop& loop = *Loops[NextLoop++ % Loops.size()];
    tcp::socket socket = co_await acceptor.async_accept(
        loop.Io.get_executor(), peer, asio::redirect_error(asio::use_awaitable, ec));
    if (Stopping || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors or memory: give the running sessions a moment to
      // end instead of spinning on the same error.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory) {
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    auto conn = std::make_shared<TTcpConnection>(std::move(socket), peer, server);
    if (!server.SessionStarted(conn)) {
      conn->Close();
      co_return;
    }
    TTcpConnection::Start(std::move(conn));
  }
}

bool TTcpServer::Start(uint16_t port, std::string* error) {
  if (FActive) return true;
  // sendfile(2) has no MSG_NOSIGNAL: a peer that vanished mid-transfer must
  // give EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  const unsigned count =
      IoThreads > 0 ? IoThreads : std::max(1u, std::thread::hardware_concurrency() / 2);
  std::vector<std::unique_ptr<TState::TLoop>> loops;
  for (unsigned i = 0; i < count; ++i) loops.push_back(std::make_unique<TState::TLoop>());
  asio::io_context& first = loops.front()->Io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  auto fail = [&](const std::string& what, const std::error_code& ec) {
    if (error) *error = what + ": " + ec.message();
    return false;
  };
  // Accepted sockets inherit TCP_NODELAY: replies are written whole, so
  // waiting to fill a segment only adds delay (after "OK", for one).
  auto listen = [&](tcp::acceptor& a, const tcp::endpoint& at, std::error_code& ec) {
    a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.set_option(tcp::no_delay(true), ec);
    if (!ec) a.bind(at, ec);
    if (!ec) a.listen(ListenBacklog, ec);
  };

  std::error_code ec;
  auto v4 = std::make_unique<tcp::acceptor>(first);
  v4->open(tcp::v4(), ec);
  if (!ec) listen(*v4, tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (ec) return fail("IPv4 port " + std::to_string(port), ec);
  const uint16_t bound = v4->local_endpoint(ec).port();
  acceptors.push_back(std::move(v4));

  auto v6 = std::make_unique<tcp::acceptor>(first);
  v6->open(tcp::v6(), ec);
  if (!ec) {
    v6->set_option(asio::ip::v6_only(true), ec);
    if (!ec) listen(*v6, tcp::endpoint(asio::ip::address_v6::any(), bound), ec);
    if (!ec) {
      acceptors.push_back(std::move(v6));
    } else if (ec != asio::error::address_family_not_supported &&
               ec != std::errc::address_not_available) {
      return fail("IPv6 port " + std::to_string(bound), ec);
    }
  }
  // else: no IPv6 on this system; IPv4 alone serves.

  TState& s = *FState;
  s.Loops = std::move(loops);
  s.Acceptors = std::move(acceptors);
  FPort = bound;
  s.NextLoop = 0;
  s.Stopping = false;
  s.Blocking = std::make_unique<asio::thread_pool>(std::max(1u, BlockingThreads));
  for (auto& a : s.Acceptors) asio::co_spawn(first, s.AcceptLoop(*this, *a), asio::detached);
  for (auto& loop : s.Loops) {
    TState::TLoop* l = loop.get();
    l->Work.emplace(l->Io.get_executor());
    l->Thread = std::thread([l] { l->Io.run(); });
  }
  FActive = true;
  return true;
}

void TTcpServer::Stop() {
  if (!FActive) return;
  TState& s = *FState;
  std::vector<std::shared_ptr<TTcpConnection>> open;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Stopping = true;
    for (auto& [raw, weak] : s.Sessions)
      if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto& a : s.Acceptors) {
    tcp::acceptor* acceptor = a.get();
    asio::post(acceptor->get_executor(), [acceptor] {
      std::error_code ec;
      acceptor->close(ec);
    });
  }
  for (auto& c : open) {
    auto ex = c->FSocket.get_executor();
    asio::post(ex, [c] { c->Close(); });
  }
  open.clear();
  {
    std::unique_lock<std::mutex> hold(s.Lock);
    s.SessionsDone.wait(hold, [&s] { return s.Sessions.empty(); });
  }
  for (auto& loop : s.Loops) {
    loop->Work.reset();
    loop->Io.stop();
  }
  for (auto& loop : s.Loops) loop->Thread.join();
  s.Blocking->join();
  s.Acceptors.clear();
  s.Loops.clear();
  s.Blocking.reset();
  FPort = 0;
  FActive = false;
}
