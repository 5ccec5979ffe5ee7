// A connection of the TCP listener (platform/tcpserver.h), as its session
// sees it: reads lines with a time-out, writes lines ending in CR LF, sends
// files with sendfile(2), and hands file work that can block (a CRC over a
// large file, a tree walk) to a separate pool with Blocking(), so no I/O
// thread ever stalls.
#pragma once

#include <asio/async_result.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/tcpserver.h"

// The connection is gone: the peer closed it, reset it, sent a line longer
// than the limit, or the server is stopping. Ends the session that sees it.
class TConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The peer took no byte of what was being sent for the connection's send
// stall time: the send is given up and the connection ends.
class TSendStalled : public TConnectionError {
 public:
  using TConnectionError::TConnectionError;
};

// A file could not be read to its announced end while it was being sent.
class TFileSendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTcpServer;

// An accepted socket as its loop knows it. Asio takes a descriptor it is
// handed for a blocking one that may have a duplicate: it would switch it to
// non-blocking at the first wait (an ioctl) and take it off the loop's epoll
// set by hand at the close (EPOLL_CTL_DEL), a system call each per
// connection. The listener's sockets are non-blocking from their accept and
// have no other descriptor (close-on-exec, never duplicated), so the close
// alone takes them off, as for the sockets asio opens itself.
class TAcceptedSocket : public asio::ip::tcp::socket {
 public:
  using asio::ip::tcp::socket::basic_stream_socket;
  void AssignAccepted(const asio::ip::tcp& protocol, int fd, std::error_code& ec) {
    namespace ops = asio::detail::socket_ops;
    assign(protocol, fd, ec);
    if (ec) return;
    ops::state_type& state = impl_.get_implementation().state_;
    state = static_cast<ops::state_type>((state | ops::internal_non_blocking) & ~ops::possible_dup);
  }
};

class TTcpConnection : public std::enable_shared_from_this<TTcpConnection> {
 public:
  static constexpr size_t kMaxLineLength = 16384;
  // A file sent by SendFile up to this size is read into the reply at once
  // rather than spliced, so its descriptor is not in use while the reply
  // waits for the client.
  static constexpr int64_t kCopiedFileSize = 16 * 1024;

  // `fd`, a socket of `protocol` that is owned from now on, must be
  // non-blocking already (the listener accepts with SOCK_NONBLOCK): reads
  // and writes try the socket and wait for the loop only when it has nothing
  // or no room. The loop of `executor` learns of the socket only at its
  // first wait, so a request that comes with its connection and a reply
  // that fits the socket's buffer never register it with the loop at all.
  TTcpConnection(const asio::any_io_executor& executor, const asio::ip::tcp& protocol, int fd,
                 const asio::ip::tcp::endpoint& peer, TTcpServer& server);
  ~TTcpConnection();
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  // The peer's address (dotted decimal for IPv4, also on an IPv6 socket) and
  // port, taken when the connection was accepted.
  const std::string& PeerIP() const { return FPeerIP; }
  uint16_t PeerPort() const { return FPeerPort; }
  // The client's address and port as a trusted load balancer reports them;
  // every later use of the peer sees these.
  void SetPeer(std::string ip, uint16_t port) {
    FPeerIP = std::move(ip);
    FPeerPort = port;
  }

  std::chrono::milliseconds ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(std::chrono::milliseconds t) { FReadTimeout = t; }
  // How long a send waits for the peer to take a byte before SendFile
  // gives up with TSendStalled; 0: for ever.
  std::chrono::milliseconds SendStallTime() const { return FSendStall; }
  void SetSendStallTime(std::chrono::milliseconds t) { FSendStall = t; }

  // Reads one line; LF ends it and one CR before the LF is dropped. A line
  // that does not arrive within the read time-out reads as empty. Throws
  // TConnectionError when the peer is gone or the line is too long.
  asio::awaitable<std::string> ReadLn();
  // A line that has come already, taken as ReadLn takes it but without
  // waiting: false when no whole line is there yet (ReadLn then waits for
  // it). Throws TConnectionError when the line is too long.
  bool TakeLine(std::string& line);
  // Waits `wait`, and no longer than the peer stays: throws
  // TConnectionError as soon as the peer closes (or the server closes the
  // connection), so a connection that waits for its answer holds nothing
  // after its client has gone. What the peer sends meanwhile stays for the
  // next ReadLn.
  asio::awaitable<void> WaitWhilePeerStays(std::chrono::steady_clock::duration wait);
  // Queues one line (turned into US-ASCII, ended by CR LF). Queued lines go
  // out at the next Flush, before any read, before a file and at the end of
  // the session, so a reply of several lines costs one write.
  void WriteLn(std::string_view line);
  // Queues the start of a line, which a WriteLn ends.
  void Write(std::string_view text);
  // Sends the queued lines. Throws TConnectionError when the peer is gone.
  asio::awaitable<void> Flush();
  // Sends the queued lines as the last bytes of the connection: the send
  // side is shut with them, so they and the FIN travel together. Nothing can
  // be written after it; reads and the close go on as before.
  asio::awaitable<void> EndReply();
  // Bytes queued and not yet sent.
  size_t Pending() const { return FOut.size(); }
  // Queues a line and sends it at once.
  asio::awaitable<void> WriteLnNow(std::string_view line);
  // Sends `count` bytes of the file `fd` from `offset`, a large file without
  // copying it through user space. After every chunk and before every wait
  // for the peer (so before anything waits, for a large file), `onChunk`
  // gets the number of bytes sent so far; a small file the socket takes at
  // once is reported once, whole. The last bytes of a small file may wait
  // for what follows (EndReply, the next Flush) to leave with it. Throws
  // TConnectionError when the peer is gone and TFileSendError when the file
  // ends early or cannot be read; throws TSendStalled when the peer takes
  // nothing for the send stall time.
  asio::awaitable<void> SendFile(int fd, int64_t offset, int64_t count,
                                 const std::function<void(int64_t sent)>& onChunk);

  // Runs `work` on the server's pool for blocking file work and resumes this
  // session with its result (or its exception).
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> Blocking(F work);

  // Ends the connection at once; pending operations fail.
  void Close();
  bool Closed() const { return FClosed; }

 private:
  friend class TTcpServer;
  // Runs the session on the connection's loop; `self` keeps the connection
  // alive until the session has ended and the connection is closed.
  static void Start(std::shared_ptr<TTcpConnection> self);
  // Reads the request's lines with plain handlers, then starts the session.
  static void Gather(std::shared_ptr<TTcpConnection> self);
  // Reads what comes before the request (TTcpServer::OnPreamble), then
  // gathers the request, or ends the connection.
  static void ReadPreamble(std::shared_ptr<TTcpConnection> self, bool ended);
  static void RunSession(std::shared_ptr<TTcpConnection> self);
  // Runs the session and ends the connection when it returns or throws.
  static asio::awaitable<void> SessionThenFinish(std::shared_ptr<TTcpConnection> self,
                                                 asio::awaitable<void> session);
  // True when FIn holds the lines a request has (or an empty one, or more
  // than a line may hold); the session can start. Otherwise `lines` is the
  // number of complete lines so far.
  bool Gathered(size_t& lines) const;
  void StopGathering();
  // Cancels the socket's waits once `after` has passed, unless the read id
  // moved on meanwhile.
  void ArmReadTimeout(std::chrono::steady_clock::duration after);
  // After the session, with what ended it: reports a failure that is not a
  // lost connection, closes gracefully and tells the server.
  static void Finish(std::shared_ptr<TTcpConnection> self, std::exception_ptr error);
  // Sends FIN after the last reply, drains what the peer still sends for a
  // short time so the kernel does not answer it with a reset that could
  // destroy the reply, then closes.
  asio::awaitable<void> CloseGracefully();
  // The graceful close when it needs no wait: nothing is left to send and
  // nothing is unread, so the close alone ends with a FIN. False when the
  // coroutine must do it.
  bool CloseAtOnce();
  // Whether the kernel may hold bytes of the peer's that were never read:
  // known without asking it when the last read emptied the socket and the
  // connection has not waited for anything since, else asked (FIONREAD).
  // Sets `failed` when asking fails.
  bool MayHoldUnread(bool& failed);
  // The socket made known to the loop, before the first wait on it. Throws
  // TConnectionError when that fails or the connection is closed.
  void Register();
  asio::awaitable<void> WaitWritable();
  // Sends the queue from `at` on while the socket takes it: true when all
  // of it went, false when the socket is full. Throws TConnectionError,
  // with the queue dropped, when the connection is closed or the send fails.
  bool SendQueuedFrom(size_t& at, int flags);
  // Flush with send(2) flags: MSG_MORE holds the last part of the lines
  // back until more bytes (a file's) or the FIN join it.
  asio::awaitable<void> FlushWith(int flags);
  // SendFile of a small file: its bytes read in after the queued lines and
  // sent with them, held back for what follows.
  asio::awaitable<void> SendCopied(int fd, int64_t offset, int64_t count,
                                   const std::function<void(int64_t)>& onChunk);
  // The rest of a small file's reply, queued with its last `fileBytes`
  // bytes the file's: sent as the peer takes it, each wait as SendFile's.
  asio::awaitable<void> SendQueuedFile(size_t fileBytes,
                                       const std::function<void(int64_t)>& onChunk);
  // Waits at most `within` for the socket to have bytes (or its end): false
  // when the time passed first. Throws TConnectionError when the wait fails
  // or the connection was closed meanwhile.
  asio::awaitable<bool> WaitReadable(std::chrono::steady_clock::duration within);
  // Appends what the socket holds now to FIn without waiting; false when it
  // holds nothing. Throws TConnectionError when the peer is gone.
  bool ReadWaiting();
  // The time-out of one wait on the socket (tcpconnection.cpp).
  class TReadDeadline;
  void OnReadTimeout(const std::error_code& ec, uint64_t readId);

  TAcceptedSocket FSocket;  // open once Register has given it FFd
  int FFd = -1;             // the connection's socket; -1 once closed
  asio::ip::tcp FProtocol;
  asio::steady_timer FTimer;
  TTcpServer& FServer;
  std::string FPeerIP;
  uint16_t FPeerPort = 0;
  std::chrono::milliseconds FReadTimeout;
  std::chrono::milliseconds FSendStall{0};
  std::string FIn;      // received bytes not yet taken as lines
  size_t FInStart = 0;  // first unread byte of FIn
  std::string FOut;     // queued reply bytes
  uint64_t FReadId = 0;
  bool FTimedOut = false;
  uint32_t FGatherLines = UINT32_MAX;  // complete lines when the time-out was armed
  // A line timed out while the request was gathered: the session's first
  // read that finds no complete line reads it as empty at once, rather
  // than waiting a second time-out for it.
  bool FGatherTimedOut = false;
  bool FClosed = false;
  bool FSentFin = false;
  bool FSendShut = false;  // EndReply has shut the send side
  // The last read found the socket empty (a short read, or nothing to read)
  // and the connection has not waited since: what the peer sends meanwhile
  // would have come while the server answered straight away. FPeerEnded:
  // the peer's end was read, nothing can follow.
  bool FEmptied = false;
  bool FPeerEnded = false;
  bool FPreambleRead = false;
  unsigned FLoop = 0;  // the listener's loop that accepted it
  // Its place among its loop's sessions (TTcpServer::SessionStarted), under
  // the loop's lock.
  TTcpConnection* FPreviousSession = nullptr;
  TTcpConnection* FNextSession = nullptr;
  bool FInSessions = false;
};

// Built on async_initiate rather than a coroutine lambda: GCC 12 destroys
// the captures of such a lambda twice when it is handed to co_spawn.
template <class F>
asio::awaitable<std::invoke_result_t<F>> TTcpConnection::Blocking(F work) {
  using R = std::invoke_result_t<F>;
  asio::thread_pool* pool = &FServer.BlockingPool();
  auto home = FSocket.get_executor();
  FEmptied = false;
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [pool, home](auto handler, F w) {
          asio::post(*pool, [handler = std::move(handler), w = std::move(w), home]() mutable {
            std::exception_ptr error;
            try {
              w();
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(home, [handler = std::move(handler), error]() mutable {
              std::move(handler)(error);
            });
          });
        },
        asio::use_awaitable, std::move(work));
  } else {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, R)>(
        [pool, home](auto handler, F w) {
          asio::post(*pool, [handler = std::move(handler), w = std::move(w), home]() mutable {
            std::exception_ptr error;
            R result{};
            try {
              result = w();
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(home,
                       [handler = std::move(handler), error, result = std::move(result)]() mutable {
                         std::move(handler)(error, std::move(result));
                       });
          });
        },
        asio::use_awaitable, std::move(work));
  }
}
