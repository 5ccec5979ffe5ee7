#include "platform/tcpserver.h"

#include <signal.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

std::string AddressText(const asio::ip::address& a) {
  if (a.is_v6()) {
    const asio::ip::address_v6 v6 = a.to_v6();
    // A dual-stack socket shows IPv4 peers as ::ffff:a.b.c.d; the log and
    // the header table want the dotted form.
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  }
  return a.to_string();
}

}  // namespace

std::string ToUsAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 1;
    if (c >= 0xC2 && c < 0xE0)
      len = 2;
    else if (c >= 0xE0 && c < 0xF0)
      len = 3;
    else if (c >= 0xF0 && c < 0xF5)
      len = 4;
    size_t k = 1;
    while (k < len && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
      ++k;
    // A complete sequence is one character; a broken one gives up after its
    // valid bytes, and what follows is judged on its own.
    out += '?';
    i += k;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Connection

TTcpConnection::TTcpConnection(tcp::socket socket, TTcpServer& server)
    : FSocket(std::move(socket)),
      FTimer(FSocket.get_executor()),
      FServer(server),
      FReadTimeout(server.DefaultReadTimeout) {
  std::error_code ec;
  const tcp::endpoint peer = FSocket.remote_endpoint(ec);
  if (!ec) {
    FPeerIP = AddressText(peer.address());
    FPeerPort = peer.port();
  }
  FSocket.set_option(tcp::no_delay(true), ec);
}

TTcpConnection::~TTcpConnection() = default;

void TTcpConnection::OnReadTimeout(const std::error_code& ec, uint64_t readId) {
  if (ec || readId != FReadId || FClosed) return;
  FTimedOut = true;
  std::error_code ignored;
  FSocket.cancel(ignored);
}

asio::awaitable<std::string> TTcpConnection::ReadLn() {
  for (;;) {
    const size_t lf = FIn.find('\n', FInStart);
    if (lf != std::string::npos) {
      size_t len = lf - FInStart;
      if (len > kMaxLineLength) throw TConnectionError("line too long");
      if (len > 0 && FIn[FInStart + len - 1] == '\r') --len;
      std::string line = ToUsAscii(std::string_view(FIn).substr(FInStart, len));
      FInStart = lf + 1;
      if (FInStart == FIn.size()) {
        FIn.clear();
        FInStart = 0;
      }
      co_return line;
    }
    if (FIn.size() - FInStart > kMaxLineLength) throw TConnectionError("line too long");
    co_await Flush();
    if (FClosed) throw TConnectionError("connection closed");
    if (FInStart > 0) {
      FIn.erase(0, FInStart);
      FInStart = 0;
    }

    const uint64_t readId = ++FReadId;
    FTimedOut = false;
    FTimer.expires_after(FReadTimeout);
    std::weak_ptr<TTcpConnection> weak = weak_from_this();
    FTimer.async_wait([weak, readId](const std::error_code& ec) {
      if (auto self = weak.lock()) self->OnReadTimeout(ec, readId);
    });

    const size_t old = FIn.size();
    FIn.resize(old + kReadChunk);
    std::error_code ec;
    const size_t got = co_await FSocket.async_read_some(asio::buffer(FIn.data() + old, kReadChunk),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    FIn.resize(old + got);
    ++FReadId;  // a late timer must not cancel the next read
    FTimer.cancel();
    if (ec == asio::error::operation_aborted && FTimedOut && !FClosed) {
      // Whatever part of a line has arrived stays for the next read.
      FTimedOut = false;
      co_return std::string();
    }
    if (ec) throw TConnectionError(ec.message());
  }
}

void TTcpConnection::WriteLn(std::string_view line) {
  FOut += ToUsAscii(line);
  FOut += "\r\n";
}

asio::awaitable<void> TTcpConnection::Flush() {
  if (FOut.empty()) co_return;
  if (FClosed) throw TConnectionError("connection closed");
  std::error_code ec;
  co_await asio::async_write(FSocket, asio::buffer(FOut), asio::redirect_error(asio::use_awaitable, ec));
  FOut.clear();
  if (ec) throw TConnectionError(ec.message());
}

asio::awaitable<void> TTcpConnection::WriteLnNow(std::string_view line) {
  WriteLn(line);
  co_await Flush();
}

asio::awaitable<void> TTcpConnection::WaitWritable() {
  std::error_code ec;
  co_await FSocket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || FClosed) throw TConnectionError(ec ? ec.message() : "connection closed");
}

asio::awaitable<void> TTcpConnection::SendFile(int fd, int64_t offset, int64_t count,
                                               const std::function<void(int64_t)>& onChunk) {
  co_await Flush();
  std::error_code ec;
  FSocket.native_non_blocking(true, ec);
  if (ec) throw TConnectionError(ec.message());
  off_t pos = static_cast<off_t>(offset);
  int64_t sent = 0;
  int chunksWithoutWait = 0;
  while (sent < count) {
    if (FClosed) throw TConnectionError("connection closed");
    const auto want = static_cast<size_t>(std::min(count - sent, kSendChunk));
    const ssize_t n = ::sendfile(FSocket.native_handle(), fd, &pos, want);
    if (n > 0) {
      sent += n;
      if (onChunk) onChunk(sent);
      if (++chunksWithoutWait >= kChunksBeforeYield && sent < count) {
        chunksWithoutWait = 0;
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
  std::error_code ec;
  FTimer.cancel();
  FSocket.shutdown(tcp::socket::shutdown_both, ec);
  FSocket.close(ec);
}

asio::awaitable<void> TTcpConnection::CloseGracefully() {
  if (FClosed) co_return;
  try {
    co_await Flush();
  } catch (const TConnectionError&) {
  }
  std::error_code ec;
  FSocket.shutdown(tcp::socket::shutdown_send, ec);
  // Closing with unread bytes in the receive queue makes the kernel send a
  // reset, which can overtake the reply on its way to the peer.
  if (!ec && !FClosed && FSocket.available(ec) > 0) {
    FTimer.expires_after(kLingerTime);
    const uint64_t readId = ++FReadId;
    std::weak_ptr<TTcpConnection> weak = weak_from_this();
    FTimer.async_wait([weak, readId](const std::error_code& e) {
      if (auto self = weak.lock()) self->OnReadTimeout(e, readId);
    });
    size_t drained = 0;
    char scratch[512];
    while (drained < kLingerBytes && !FClosed) {
      const size_t got = co_await FSocket.async_read_some(
          asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      drained += got;
    }
    ++FReadId;
    FTimer.cancel();
  }
  Close();
}

asio::awaitable<void> TTcpConnection::Run() {
  std::shared_ptr<TTcpConnection> self = shared_from_this();
  try {
    if (FServer.OnConnect) FServer.OnConnect(*this);
    if (FServer.OnExecute) co_await FServer.OnExecute(*this);
  } catch (...) {
    // An error of one connection ends that connection only.
  }
  try {
    co_await CloseGracefully();
  } catch (...) {
    Close();
  }
  FServer.SessionEnded(this);
}

// ---------------------------------------------------------------------------
// Server

TTcpServer::TTcpServer() = default;

TTcpServer::~TTcpServer() { Stop(); }

size_t TTcpServer::SessionCount() {
  std::lock_guard<std::mutex> hold(FLock);
  return FSessions.size();
}

bool TTcpServer::SessionStarted(const std::shared_ptr<TTcpConnection>& c) {
  std::lock_guard<std::mutex> hold(FLock);
  if (FStopping) return false;
  FSessions.emplace(c.get(), c);
  return true;
}

void TTcpServer::SessionEnded(TTcpConnection* c) {
  std::lock_guard<std::mutex> hold(FLock);
  FSessions.erase(c);
  if (FSessions.empty()) FSessionsDone.notify_all();
}

asio::awaitable<void> TTcpServer::AcceptLoop(tcp::acceptor& acceptor) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    std::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(
        asio::make_strand(*FIo), asio::redirect_error(asio::use_awaitable, ec));
    if (FStopping || !acceptor.is_open()) co_return;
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
    auto conn = std::make_shared<TTcpConnection>(std::move(socket), *this);
    if (!SessionStarted(conn)) {
      conn->Close();
      co_return;
    }
    asio::co_spawn(conn->FSocket.get_executor(), conn->Run(), asio::detached);
  }
}

bool TTcpServer::Start(uint16_t port, std::string* error) {
  if (FActive) return true;
  // sendfile(2) has no MSG_NOSIGNAL: a peer that vanished mid-transfer must
  // give EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  const unsigned threads = IoThreads > 0 ? IoThreads : std::max(2u, std::thread::hardware_concurrency());
  auto io = std::make_unique<asio::io_context>(static_cast<int>(threads));
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  auto fail = [&](const std::string& what, const std::error_code& ec) {
    if (error) *error = what + ": " + ec.message();
    return false;
  };

  std::error_code ec;
  auto v4 = std::make_unique<tcp::acceptor>(asio::make_strand(*io));
  v4->open(tcp::v4(), ec);
  if (!ec) v4->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) v4->bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (!ec) v4->listen(ListenBacklog, ec);
  if (ec) return fail("IPv4 port " + std::to_string(port), ec);
  const uint16_t bound = v4->local_endpoint(ec).port();
  acceptors.push_back(std::move(v4));

  auto v6 = std::make_unique<tcp::acceptor>(asio::make_strand(*io));
  v6->open(tcp::v6(), ec);
  if (!ec) {
    v6->set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) v6->bind(tcp::endpoint(asio::ip::address_v6::any(), bound), ec);
    if (!ec) v6->listen(ListenBacklog, ec);
    if (!ec) {
      acceptors.push_back(std::move(v6));
    } else if (ec != asio::error::address_family_not_supported &&
               ec != std::errc::address_not_available) {
      return fail("IPv6 port " + std::to_string(bound), ec);
    }
  }
  // else: no IPv6 on this system; IPv4 alone serves.

  FIo = std::move(io);
  FAcceptors = std::move(acceptors);
  FPort = bound;
  FStopping = false;
  FBlocking = std::make_unique<asio::thread_pool>(std::max(1u, BlockingThreads));
  FWork.emplace(FIo->get_executor());
  for (auto& a : FAcceptors) asio::co_spawn(a->get_executor(), AcceptLoop(*a), asio::detached);
  for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { FIo->run(); });
  FActive = true;
  return true;
}

void TTcpServer::Stop() {
  if (!FActive) return;
  std::vector<std::shared_ptr<TTcpConnection>> open;
  {
    std::lock_guard<std::mutex> hold(FLock);
    FStopping = true;
    for (auto& [raw, weak] : FSessions)
      if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto& a : FAcceptors) {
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
    std::unique_lock<std::mutex> hold(FLock);
    FSessionsDone.wait(hold, [this] { return FSessions.empty(); });
  }
  FWork.reset();
  FIo->stop();
  for (auto& t : FThreads) t.join();
  FThreads.clear();
  FBlocking->join();
  FAcceptors.clear();
  FIo.reset();
  FBlocking.reset();
  FPort = 0;
  FActive = false;
}
