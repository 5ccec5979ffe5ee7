// The TCP listener of the file server.
//
// Each accepted connection runs as one coroutine on one of a few event
// loops, one thread each; a connection stays on its loop for its whole life,
// so its steps never hand over between threads. What a session can do with
// its connection is in platform/tcpconnection.h, with the exceptions that
// end a session; this header is all that the owner of a listener needs, and
// keeps asio's sockets out of its includers (only <sys/socket.h>, for the
// kernel's SOMAXCONN).
#pragma once

#include <sys/socket.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asio {
class thread_pool;
}

class TTcpConnection;

class TTcpServer {
 public:
  using TConnectHandler = std::function<void(TTcpConnection&)>;
  using TExecuteHandler = std::function<asio::awaitable<void>(TTcpConnection&)>;
  // What a new connection's first bytes mean before its request (a load
  // balancer's PROXY header): go on with them as the request (Pass), wait
  // for more (More), drop the first Length bytes and go on (Take), or close
  // the connection without a session (Drop).
  struct TPreambleStep {
    enum class TKind { Pass, More, Take, Drop };
    TKind Kind = TKind::Pass;
    size_t Length = 0;
  };
  // Called with every byte received so far; `ended` when no more will come
  // (the peer closed, the read time-out passed, the connection failed): a
  // More then counts as Drop.
  using TPreambleHandler =
      std::function<TPreambleStep(TTcpConnection&, std::string_view received, bool ended)>;

  TTcpServer();
  ~TTcpServer();
  TTcpServer(const TTcpServer&) = delete;
  TTcpServer& operator=(const TTcpServer&) = delete;

  // Called on the new connection before OnExecute.
  TConnectHandler OnConnect;
  // Called when the session has ended, or the connection did before a
  // session started, just before the connection is closed; on the
  // connection's loop.
  TConnectHandler OnEnd;
  // The session; when it returns (or throws) the connection is closed. A
  // TConnectionError ends it quietly; any other exception is a bug and
  // leaves one line on standard error.
  TExecuteHandler OnExecute;
  // Empty: a connection's bytes are its request. Otherwise asked before the
  // request is gathered, under the same read time-out as a request line.
  TPreambleHandler OnPreamble;

  // Settings taken at the next Start. The backlog is the kernel's limit
  // (net.core.somaxconn, 4096 on current kernels) rather than the 15 the
  // server was first designed with: when a burst of connections overflows
  // the accept queue, the kernel drops SYNs (retried only after a second)
  // and resets connections whose SYN cookies fail, while the server itself
  // is idle enough to take them. At 511, two clients opening 19,000 slow
  // connections at once lost up to one in twenty to resets.
  int ListenBacklog = SOMAXCONN;
  std::chrono::milliseconds DefaultReadTimeout{600000};
  // Event loops; 0: one per processor the process may run on. Each loop
  // accepts connections itself and keeps them, so no connection changes
  // threads and a loop waits for no other; then a loop per processor answers
  // more than one per two (measured on two cores: GETSIZE of a small file
  // at 39,000 requests per second against 24,000 with one loop), which
  // paid only while one loop accepted for all and handed the connections
  // over.
  unsigned IoThreads = 0;
  unsigned BlockingThreads = 4;  // pool for file work that can block
  // Lines a request has at most. Above 0, the listener gathers a new
  // connection's first lines (this many, or up to an empty one) before
  // OnExecute starts, so a client that sends its request slowly holds no
  // session meanwhile; each line keeps its own read time-out, and a line
  // that times out reads as empty in the session, as it would have there.
  // 0: the session starts at once.
  size_t RequestLines = 0;

  // The addresses to listen on, taken at the next Start: IPv4 addresses,
  // IPv6 addresses (bare or in brackets) or host names (every address they
  // resolve to). Empty: every local address.
  std::vector<std::string> ListenAddresses;

  // Binds the listen addresses (by default every local IPv4 address and,
  // where the system has IPv6, every IPv6 address) on `port` (0 picks a
  // free port, the same for all) and starts accepting. False, with `error`
  // set, when an address cannot be resolved or a socket cannot be bound;
  // the server then stays inactive.
  bool Start(uint16_t port, std::string* error = nullptr);
  // Closes the listening sockets; open connections go on. For a graceful
  // stop: new connections are refused while running sessions finish, and
  // Stop ends the rest.
  void StopAccepting();
  // The bound addresses while active: "127.0.0.1:4995", "[::]:4995".
  std::vector<std::string> LocalEndpoints();
  // Closes the listening sockets and every open connection, then waits until
  // every session has ended. Must not be called from a session.
  void Stop();
  bool Active() const { return FActive; }
  // The bound port while active (useful after Start(0)).
  uint16_t Port() const { return FPort; }
  // Sessions running now.
  size_t SessionCount();

  // The pool for blocking file work (TTcpConnection::Blocking); exists while
  // active.
  asio::thread_pool& BlockingPool();

 private:
  friend class TTcpConnection;
  // The event loops, acceptors, blocking pool and session list
  // (tcpserver.cpp).
  struct TState;

  // False when the server is stopping: the connection is then dropped.
  bool SessionStarted(const std::shared_ptr<TTcpConnection>& c);
  void SessionEnded(TTcpConnection* c);

  std::unique_ptr<TState> FState;
  std::atomic<bool> FActive{false};
  uint16_t FPort = 0;
};
