#include "platform/tcpconnection.h"

#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>

#include "platform/text.h"

namespace {

using asio::ip::tcp;

// Bytes handed to one sendfile call. Larger chunks cost fewer system calls;
// the transfer table still sees every chunk.
constexpr int64_t kSendChunk = 512 * 1024;
// A session that never has to wait for the socket yields after this many
// chunks, so other connections on its thread and a stop get their turn.
constexpr int kChunksBeforeYield = 8;
// How long and how much the close waits for a peer that is still sending.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 64 * 1024;
// Bytes asked of the socket per read; request lines are short.
constexpr size_t kReadChunk = 1024;
// Input buffer capacity kept between lines; more is given back.
constexpr size_t kKeptInput = 256;
// FGatherLines while the bytes before the request are awaited.
constexpr uint32_t kPreambleWait = UINT32_MAX - 1;

// Anything but a lost connection escaping a session is a bug; it must not
// pass unseen.
void ReportSessionFailure(const TTcpConnection& c, const char* what) {
  std::fprintf(stderr, "%s: session of %s:%u ended by an unexpected error: %s\n",
               program_invocation_short_name, c.PeerIP().c_str(), unsigned{c.PeerPort()}, what);
}

// Dotted decimal, made by hand: inet_ntop goes through sprintf, a cost
// every connection pays.
std::string DottedText(const asio::ip::address_v4& a) {
  const asio::ip::address_v4::bytes_type bytes = a.to_bytes();
  char text[16];
  size_t at = 0;
  for (size_t k = 0; k < bytes.size(); ++k) {
    const unsigned v = bytes[k];
    if (k > 0) text[at++] = '.';
    if (v >= 100) text[at++] = static_cast<char>('0' + v / 100);
    if (v >= 10) text[at++] = static_cast<char>('0' + v / 10 % 10);
    text[at++] = static_cast<char>('0' + v % 10);
  }
  return std::string(text, at);
}

std::string AddressText(const asio::ip::address& a) {
  if (a.is_v6()) {
    const asio::ip::address_v6 v6 = a.to_v6();
    // A dual-stack socket shows IPv4 peers as ::ffff:a.b.c.d; the log and
    // the header table want the dotted form.
    if (v6.is_v4_mapped()) return DottedText(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    return a.to_string();
  }
  return DottedText(a.to_v4());
}

}  // namespace

TTcpConnection::TTcpConnection(const asio::any_io_executor& executor, const tcp& protocol, int fd,
                               const tcp::endpoint& peer, TTcpServer& server)
    : FSocket(executor),
      FFd(fd),
      FProtocol(protocol),
      FTimer(executor),
      FServer(server),
      FPeerIP(AddressText(peer.address())),
      FPeerPort(peer.port()),
      FReadTimeout(server.DefaultReadTimeout) {}

TTcpConnection::~TTcpConnection() {
  // Every session ends through SessionEnded; a connection must not stay
  // linked among its loop's sessions whatever ended it.
  if (FInSessions) FServer.SessionEnded(this);
  // Never registered: the descriptor is ours alone to close.
  if (FFd >= 0 && !FSocket.is_open()) ::close(FFd);
}

void TTcpConnection::Register() {
  if (FSocket.is_open()) return;
  if (FClosed || FFd < 0) throw TConnectionError("connection closed");
  std::error_code ec;
  FSocket.AssignAccepted(FProtocol, FFd, ec);
  if (ec) throw TConnectionError(ec.message());
}

// Arms the read time-out for one wait on the socket; when it passes, the wait
// is cancelled. Disarming (or leaving the scope) makes a timer that fires
// late harmless: it belongs to an earlier read id.
class TTcpConnection::TReadDeadline {
 public:
  TReadDeadline(TTcpConnection& c, std::chrono::steady_clock::duration after) : FC(c) {
    c.ArmReadTimeout(after);
  }
  ~TReadDeadline() { Disarm(); }
  TReadDeadline(const TReadDeadline&) = delete;
  TReadDeadline& operator=(const TReadDeadline&) = delete;

  // Stops the timer; true when the time had passed (and cancelled the wait).
  bool Disarm() {
    if (FArmed) {
      FArmed = false;
      ++FC.FReadId;
      FC.FTimer.cancel();
    }
    return FC.FTimedOut;
  }

 private:
  TTcpConnection& FC;
  bool FArmed = true;
};

void TTcpConnection::ArmReadTimeout(std::chrono::steady_clock::duration after) {
  const uint64_t readId = ++FReadId;
  FTimedOut = false;
  FTimer.expires_after(after);
  std::weak_ptr<TTcpConnection> weak = weak_from_this();
  FTimer.async_wait([weak, readId](const std::error_code& ec) {
    if (auto self = weak.lock()) self->OnReadTimeout(ec, readId);
  });
}

void TTcpConnection::OnReadTimeout(const std::error_code& ec, uint64_t readId) {
  if (ec || readId != FReadId || FClosed) return;
  FTimedOut = true;
  std::error_code ignored;
  FSocket.cancel(ignored);
}

bool TTcpConnection::ReadWaiting() {
  // Bytes go through the thread's stack: a connection waiting for its
  // request holds no buffer, only what has come of it.
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t got = ::recv(FFd, chunk, sizeof chunk, 0);
    if (got > 0) {
      FIn.append(chunk, static_cast<size_t>(got));
      // A read that leaves room in the chunk took all the kernel had.
      FEmptied = static_cast<size_t>(got) < sizeof chunk;
      return true;
    }
    if (got == 0) {
      FPeerEnded = true;
      throw TConnectionError("End of file");
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      FEmptied = true;
      return false;
    }
    throw TConnectionError(std::strerror(err));
  }
}

bool TTcpConnection::TakeLine(std::string& line) {
  const size_t lf = FIn.find('\n', FInStart);
  if (lf == std::string::npos) {
    if (FIn.size() - FInStart > kMaxLineLength) throw TConnectionError("line too long");
    return false;
  }
  size_t len = lf - FInStart;
  if (len > kMaxLineLength) throw TConnectionError("line too long");
  if (len > 0 && FIn[FInStart + len - 1] == '\r') --len;
  line = ToUsAscii(std::string_view(FIn).substr(FInStart, len));
  FInStart = lf + 1;
  if (FInStart == FIn.size()) {
    // A long line leaves no large buffer behind on a connection that stays
    // open.
    if (FIn.capacity() > kKeptInput)
      std::string().swap(FIn);
    else
      FIn.clear();
    FInStart = 0;
  }
  return true;
}

asio::awaitable<std::string> TTcpConnection::ReadLn() {
  for (;;) {
    std::string line;
    if (TakeLine(line)) co_return line;
    if (FGatherTimedOut) {
      // What has come of the line stays for the next read, as after a
      // time-out of this read.
      FGatherTimedOut = false;
      co_return std::string();
    }
    co_await Flush();
    if (FClosed) throw TConnectionError("connection closed");
    if (FInStart > 0) {
      FIn.erase(0, FInStart);
      FInStart = 0;
    }

    // Most lines are waiting already: a plain non-blocking read takes them
    // without arming the time-out.
    if (ReadWaiting()) continue;

    // Waiting for the socket to become readable rather than reading into a
    // buffer: a slow peer costs no buffer while nothing arrives. Whatever
    // part of a line has arrived by the time-out stays for the next read.
    if (!co_await WaitReadable(FReadTimeout)) co_return std::string();
  }
}

asio::awaitable<bool> TTcpConnection::WaitReadable(std::chrono::steady_clock::duration within) {
  Register();
  FEmptied = false;
  TReadDeadline deadline(*this, within);
  std::error_code ec;
  co_await FSocket.async_wait(tcp::socket::wait_read,
                              asio::redirect_error(asio::use_awaitable, ec));
  const bool timedOut = deadline.Disarm();
  if (ec == asio::error::operation_aborted && timedOut && !FClosed) {
    FTimedOut = false;
    co_return false;
  }
  if (ec) throw TConnectionError(ec.message());
  if (FClosed) throw TConnectionError("connection closed");
  co_return true;
}

asio::awaitable<void> TTcpConnection::WaitWhilePeerStays(std::chrono::steady_clock::duration wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (FClosed) throw TConnectionError("connection closed");
    if (FIn.size() - FInStart > kMaxLineLength) throw TConnectionError("line too long");
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return;
    // A read that finds the peer's end throws; bytes it finds are kept.
    if (ReadWaiting()) continue;
    if (!co_await WaitReadable(left)) co_return;
  }
}

void TTcpConnection::WriteLn(std::string_view line) {
  AppendUsAscii(FOut, line);
  FOut += "\r\n";
}

void TTcpConnection::Write(std::string_view text) {
  AppendUsAscii(FOut, text);
}

asio::awaitable<void> TTcpConnection::Flush() {
  co_await FlushWith(0);
}

asio::awaitable<void> TTcpConnection::EndReply() {
  co_await FlushWith(MSG_MORE);
  if (FClosed || FSendShut) co_return;
  // The FIN joins the bytes held back: the reply and its end leave in one
  // segment, which the peer takes in one wake-up. They leave now, not with
  // the close: a close that finds bytes of the peer's unread resets the
  // connection and would drop a reply still held back.
  FSendShut = ::shutdown(FFd, SHUT_WR) == 0;
}

bool TTcpConnection::SendQueuedFrom(size_t& at, int flags) {
  while (at < FOut.size()) {
    if (FClosed) {
      FOut.clear();
      throw TConnectionError("connection closed");
    }
    const ssize_t n = ::send(FFd, FOut.data() + at, FOut.size() - at, MSG_NOSIGNAL | flags);
    if (n >= 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return false;
    FOut.clear();
    throw TConnectionError(std::strerror(err));
  }
  return true;
}

asio::awaitable<void> TTcpConnection::FlushWith(int flags) {
  if (FOut.empty()) co_return;
  // Written straight away while the socket takes it (a reply nearly always
  // fits at once); the loop is asked only when its buffer is full.
  size_t at = 0;
  while (!SendQueuedFrom(at, flags)) {
    try {
      Register();
    } catch (const TConnectionError&) {
      FOut.clear();
      throw;
    }
    FEmptied = false;
    std::error_code ec;
    co_await FSocket.async_wait(tcp::socket::wait_write,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec || FClosed) {
      FOut.clear();
      throw TConnectionError(ec ? ec.message() : "connection closed");
    }
  }
  FOut.clear();
}

asio::awaitable<void> TTcpConnection::WriteLnNow(std::string_view line) {
  WriteLn(line);
  co_await Flush();
}

asio::awaitable<void> TTcpConnection::WaitWritable() {
  Register();
  FEmptied = false;
  std::error_code ec;
  if (FSendStall.count() <= 0) {
    co_await FSocket.async_wait(tcp::socket::wait_write,
                                asio::redirect_error(asio::use_awaitable, ec));
  } else {
    // The socket's buffer is full: it has room again only once the peer has
    // taken some of it.
    TReadDeadline deadline(*this, FSendStall);
    co_await FSocket.async_wait(tcp::socket::wait_write,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.Disarm() && ec == asio::error::operation_aborted && !FClosed) {
      FTimedOut = false;
      throw TSendStalled("the peer took nothing for the send stall time");
    }
  }
  if (ec || FClosed) throw TConnectionError(ec ? ec.message() : "connection closed");
}

asio::awaitable<void> TTcpConnection::SendCopied(int fd, int64_t offset, int64_t count,
                                                 const std::function<void(int64_t)>& onChunk) {
  // Read into the loop thread's own buffer, and sent from there together
  // with the queued lines, so a small download allocates nothing; only
  // what the socket does not take at once moves to the queue, because
  // other sessions of this thread use the buffer while this one waits.
  thread_local char buffer[kCopiedFileSize];
  const auto want = static_cast<size_t>(count);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, buffer + got, want - got, static_cast<off_t>(offset) + got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    const int err = n < 0 ? errno : 0;
    if (err == EINTR) continue;
    // What was read stays queued after the size line, as sendfile would
    // have sent it before failing; the failure reply follows it.
    FOut.append(buffer, got);
    throw TFileSendError(err == 0 ? "the file ended before its announced size"
                                  : std::strerror(err));
  }
  // Held back for the reply's end, which sends them with its FIN.
  const size_t head = FOut.size();
  size_t at = 0;  // of the queued lines and the file's bytes after them
  for (;;) {
    if (FClosed) {
      FOut.clear();
      throw TConnectionError("connection closed");
    }
    iovec parts[2];
    int used = 0;
    if (at < head) parts[used++] = {FOut.data() + at, head - at};
    const size_t fileAt = at > head ? at - head : 0;
    if (fileAt < want) parts[used++] = {buffer + fileAt, want - fileAt};
    if (used == 0) break;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(used);
    const ssize_t n = ::sendmsg(FFd, &message, MSG_NOSIGNAL | MSG_MORE);
    if (n >= 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      FOut.clear();
      throw TConnectionError(std::strerror(err));
    }
    // The rest waits in the queue, away from the shared buffer, and goes
    // as the peer takes it: a peer that takes nothing is a stalled send.
    FOut.erase(0, std::min(at, head));
    FOut.append(buffer + fileAt, want - fileAt);
    co_await SendQueuedFile(want, onChunk);
    co_return;
  }
  FOut.clear();
  if (onChunk && count > 0) onChunk(count);
}

asio::awaitable<void> TTcpConnection::SendQueuedFile(size_t fileBytes,
                                                     const std::function<void(int64_t)>& onChunk) {
  size_t at = 0;
  do {
    // Told before every wait, also when no byte of the file went yet.
    const size_t left = FOut.size() - at;
    if (onChunk) onChunk(static_cast<int64_t>(left < fileBytes ? fileBytes - left : 0));
    try {
      co_await WaitWritable();
    } catch (...) {
      FOut.clear();
      throw;
    }
  } while (!SendQueuedFrom(at, MSG_MORE));
  FOut.clear();
  if (onChunk && fileBytes > 0) onChunk(static_cast<int64_t>(fileBytes));
}

asio::awaitable<void> TTcpConnection::SendFile(int fd, int64_t offset, int64_t count,
                                               const std::function<void(int64_t)>& onChunk) {
  // A small file is read into the reply instead: copying a few pages costs
  // less than splicing them, and the size line, the bytes and the FIN after
  // them (EndReply) leave in one segment, which the peer takes in one
  // wake-up, where a sendfile pushes its last bytes and the FIN follows
  // alone. No more than a fresh connection's send buffer takes at once.
  if (count <= kCopiedFileSize) {
    co_await SendCopied(fd, offset, count, onChunk);
    co_return;
  }
  // A large file is under way for a while: its caller hears of it before
  // anything can wait.
  if (onChunk) onChunk(0);
  // The queued lines (the size line) wait for the file's first bytes and
  // leave in the same segment.
  co_await FlushWith(MSG_MORE);
  // The socket is non-blocking from its accept: sendfile never waits.
  off_t pos = static_cast<off_t>(offset);
  int64_t sent = 0;
  int chunksWithoutWait = 0;
  while (sent < count) {
    if (FClosed) throw TConnectionError("connection closed");
    const auto want = static_cast<size_t>(std::min(count - sent, kSendChunk));
    const ssize_t n = ::sendfile(FFd, fd, &pos, want);
    if (n > 0) {
      sent += n;
      if (onChunk) onChunk(sent);
      if (++chunksWithoutWait >= kChunksBeforeYield && sent < count) {
        chunksWithoutWait = 0;
        FEmptied = false;
        co_await asio::post(FSocket.get_executor(), asio::use_awaitable);
      }
      continue;
    }
    if (n == 0) throw TFileSendError("the file ended before its announced size");
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      chunksWithoutWait = 0;
      co_await WaitWritable();
      continue;
    }
    if (err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == EBADF)
      throw TConnectionError(std::strerror(err));
    throw TFileSendError(std::strerror(err));
  }
}

void TTcpConnection::Close() {
  if (FClosed) return;
  FClosed = true;
  FTimer.cancel();
  if (FFd < 0) return;
  // After a graceful end the send side is shut already, or nothing is left
  // unread and the close sends the FIN; otherwise both ways, so the peer
  // learns at once.
  if (!FSentFin) ::shutdown(FFd, SHUT_RDWR);
  if (FSocket.is_open()) {
    // The loop forgets the socket, and waits on it end.
    std::error_code ec;
    FSocket.close(ec);
  } else {
    ::close(FFd);
  }
  FFd = -1;
}

bool TTcpConnection::MayHoldUnread(bool& failed) {
  failed = false;
  // The read that emptied the socket is taken at its word: like a server
  // that decides by its last read alone, it misses only bytes that come
  // while the reply is made without a wait, which asking the kernel just
  // before the close would have seen; a client sending more with its
  // request, or after any wait (a password, a download, the pool), is
  // asked about.
  if (FPeerEnded || FEmptied) return false;
  int unread = 0;
  if (::ioctl(FFd, FIONREAD, &unread) != 0) {
    failed = true;
    return false;
  }
  return unread > 0;
}

bool TTcpConnection::CloseAtOnce() {
  if (FClosed) return true;
  if (!FOut.empty()) return false;
  bool failed = false;
  const bool unread = MayHoldUnread(failed);
  if (unread) return false;
  FSentFin = !failed;
  Close();
  return true;
}

asio::awaitable<void> TTcpConnection::CloseGracefully() {
  if (FClosed) co_return;
  try {
    co_await Flush();
  } catch (const TConnectionError&) {
  }
  if (FClosed) co_return;
  // Closing with unread bytes in the receive queue makes the kernel send a
  // reset, which can overtake the reply on its way to the peer: then the
  // send side is shut first and what the peer still sends is drained for a
  // while. With nothing unread the close alone ends with a FIN.
  bool failed = false;
  const bool unread = MayHoldUnread(failed);
  if (failed) {
    Close();
    co_return;
  }
  FSentFin = true;
  if (unread && !FSendShut) FSentFin = ::shutdown(FFd, SHUT_WR) == 0;
  if (unread && FSentFin) {
    TReadDeadline deadline(*this, kLingerTime);
    size_t drained = 0;
    char scratch[512];
    while (drained < kLingerBytes && !FClosed) {
      const ssize_t got = ::recv(FFd, scratch, sizeof scratch, 0);
      if (got > 0) {
        drained += static_cast<size_t>(got);
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (errno == EINTR) continue;
      try {
        Register();
      } catch (const TConnectionError&) {
        break;
      }
      std::error_code ec;
      co_await FSocket.async_wait(tcp::socket::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
  }
  Close();
}

void TTcpConnection::Start(std::shared_ptr<TTcpConnection> self) {
  // The session is the only coroutine a held connection keeps: what comes
  // before it and after it are one-off handlers, so no frame of their own
  // waits beside it.
  auto executor = self->FSocket.get_executor();
  asio::post(executor, [self = std::move(self)]() mutable {
    TTcpConnection& c = *self;
    try {
      if (c.FServer.OnConnect) c.FServer.OnConnect(c);
    } catch (...) {
      Finish(std::move(self), std::current_exception());
      return;
    }
    Gather(std::move(self));
  });
}

bool TTcpConnection::Gathered(size_t& lines) const {
  lines = 0;
  size_t from = FInStart;
  for (;;) {
    const size_t lf = FIn.find('\n', from);
    if (lf == std::string::npos) return FIn.size() - from > kMaxLineLength;
    size_t len = lf - from;
    if (len > 0 && FIn[lf - 1] == '\r') --len;
    if (len == 0 || len > kMaxLineLength || ++lines >= FServer.RequestLines) return true;
    from = lf + 1;
  }
}

void TTcpConnection::StopGathering() {
  FGatherLines = UINT32_MAX;
  ++FReadId;
  FTimer.cancel();
}

void TTcpConnection::ReadPreamble(std::shared_ptr<TTcpConnection> self, bool ended) {
  using TKind = TTcpServer::TPreambleStep::TKind;
  TTcpConnection& c = *self;
  TTcpServer::TPreambleStep step;
  try {
    for (;;) {
      ended = ended || c.FClosed;
      step = c.FServer.OnPreamble(c, std::string_view(c.FIn).substr(c.FInStart), ended);
      if (step.Kind != TKind::More) break;
      if (ended) {
        step.Kind = TKind::Drop;
        break;
      }
      try {
        if (c.ReadWaiting()) continue;
      } catch (const TConnectionError&) {
        ended = true;
        continue;
      }
      c.Register();
      // The header has a read time-out of its own, as a request line has.
      if (c.FGatherLines != kPreambleWait) {
        c.FGatherLines = kPreambleWait;
        c.ArmReadTimeout(c.FReadTimeout);
      }
      c.FSocket.async_wait(tcp::socket::wait_read, [self](const std::error_code& ec) mutable {
        const bool failed = ec || self->FClosed;
        ReadPreamble(std::move(self), failed);
      });
      return;
    }
  } catch (...) {
    c.StopGathering();
    Finish(std::move(self), std::current_exception());
    return;
  }
  c.StopGathering();
  c.FTimedOut = false;
  if (step.Kind == TKind::Drop) {
    Finish(std::move(self), nullptr);
    return;
  }
  c.FPreambleRead = true;
  if (step.Kind == TKind::Take) {
    c.FInStart = std::min(c.FIn.size(), c.FInStart + step.Length);
    if (c.FInStart == c.FIn.size()) {
      std::string().swap(c.FIn);
      c.FInStart = 0;
    }
  }
  Gather(std::move(self));
}

void TTcpConnection::Gather(std::shared_ptr<TTcpConnection> self) {
  TTcpConnection& c = *self;
  if (c.FServer.OnPreamble && !c.FPreambleRead && !c.FClosed) {
    ReadPreamble(std::move(self), false);
    return;
  }
  if (c.FServer.RequestLines == 0 || c.FClosed) {
    RunSession(std::move(self));
    return;
  }
  try {
    size_t lines = 0;
    while (!c.Gathered(lines)) {
      if (c.ReadWaiting()) continue;
      // Nothing more yet. Each line has its own time-out, counted from the
      // end of the line before, as the session's reads count it.
      c.Register();
      if (lines != c.FGatherLines) {
        c.FGatherLines = static_cast<uint32_t>(lines);
        c.ArmReadTimeout(c.FReadTimeout);
      }
      c.FSocket.async_wait(tcp::socket::wait_read, [self](const std::error_code& ec) mutable {
        TTcpConnection& c = *self;
        if (!ec && !c.FClosed) {
          Gather(std::move(self));
          return;
        }
        if (ec == asio::error::operation_aborted && c.FTimedOut && !c.FClosed) {
          c.FTimedOut = false;
          c.FGatherTimedOut = true;
        }
        c.StopGathering();
        // A failed wait or a closed connection: the session meets it at its
        // first read.
        RunSession(std::move(self));
      });
      return;
    }
  } catch (const TConnectionError&) {
    // The peer is gone or sent a line too long: the session's reads take the
    // lines that came and then meet the same end.
  }
  c.StopGathering();
  RunSession(std::move(self));
}

void TTcpConnection::RunSession(std::shared_ptr<TTcpConnection> self) {
  TTcpConnection& c = *self;
  if (c.FClosed || !c.FServer.OnExecute) {
    Finish(std::move(self), nullptr);
    return;
  }
  try {
    asio::co_spawn(c.FSocket.get_executor(), SessionThenFinish(self, c.FServer.OnExecute(c)),
                   asio::detached);
  } catch (...) {
    Finish(std::move(self), std::current_exception());
  }
}

asio::awaitable<void> TTcpConnection::SessionThenFinish(std::shared_ptr<TTcpConnection> self,
                                                        asio::awaitable<void> session) {
  std::exception_ptr error;
  try {
    co_await std::move(session);
  } catch (...) {
    error = std::current_exception();
  }
  // Ended here and now: a completion handler of co_spawn would wait for the
  // loop's next turn, and with it a download's FIN.
  Finish(std::move(self), error);
}

void TTcpConnection::Finish(std::shared_ptr<TTcpConnection> self, std::exception_ptr error) {
  TTcpConnection& c = *self;
  // Whatever ends a session ends that connection only; the server goes on.
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const TConnectionError&) {
      // The peer went away or broke the protocol: the usual end of a session.
    } catch (const std::exception& e) {
      ReportSessionFailure(c, e.what());
    } catch (...) {
      ReportSessionFailure(c, "an exception that is not a std::exception");
    }
  }
  if (c.FServer.OnEnd) {
    try {
      c.FServer.OnEnd(c);
    } catch (const std::exception& e) {
      ReportSessionFailure(c, e.what());
    }
  }
  if (c.CloseAtOnce()) {
    c.FServer.SessionEnded(&c);
    return;
  }
  // The handler's `self` keeps the connection alive until the close is done.
  asio::co_spawn(c.FSocket.get_executor(), c.CloseGracefully(), [self](std::exception_ptr) {
    self->Close();
    self->FServer.SessionEnded(self.get());
  });
}
