/*
 * Runs a TCP client with blocking calls over a non-blocking socket: a call that cannot go on waits
 * in WaitFor, which applies the timeout, watches FAborted and calls OnIdle. Connect comes first;
 * without a socket Write and Receive fail. Incoming bytes pass through Receive, but ReadLn fetches
 * in pieces and may leave bytes over in FBuf, so ReadExact and ReadToEnd drain that buffer before
 * they turn to the socket. Failures leave their text in FError.
 */
#include "platform/tcpclient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr auto kIdleStep = std::chrono::milliseconds(50);
// ReadToEnd compares FError with this text to recognise a normal end, so Receive must set exactly
// this.
constexpr const char* kClosedGracefully = "Connection closed gracefully.";

}  // namespace

TTcpClient::~TTcpClient() {
  Disconnect();
}

// The unread bytes go with the socket, or the next connection would start with the old one's data.
// FError stays for the caller.
void TTcpClient::Disconnect() {
  FSocket.Reset();
  FBuf.clear();
  FBufStart = 0;
}

// True means only that poll reported something, an error or hang-up included; the caller's next
// socket call finds out what. With OnIdle set the wait is cut into steps of at most 50 ms, and an
// abort raised from OnIdle is seen on the next turn. The deadline is fixed at the start, so
// interrupted polls do not extend it.
bool TTcpClient::WaitFor(short events, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  FTimedOut = false;
  for (;;) {
    if (FAborted) {
      FError = "Aborted.";
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      FError = "Read timed out.";
      FTimedOut = true;
      return false;
    }
    const auto step = OnIdle ? std::min(left, std::chrono::milliseconds(kIdleStep)) : left;
    pollfd p{FSocket.Get(), events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(step.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      FError = std::strerror(errno);
      return false;
    }
    if (OnIdle) OnIdle();
  }
}

uint16_t TTcpClient::LocalPort() const {
  if (!FSocket) return 0;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(FSocket.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

// Tries the resolved addresses in turn until one answers. ConnectTimeout starts afresh for each
// address and does not cover the name lookup.
bool TTcpClient::Connect(const std::string& host, uint16_t port) {
  Disconnect();
  FAborted = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    FError = ::gai_strerror(gai);
    return false;
  }
  FError = "Could not connect.";
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    FSocket.Reset(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!FSocket) continue;
    const int fd = FSocket.Get();
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      if (WaitFor(POLLOUT, ConnectTimeout)) {
        // Writable means only that the attempt has ended; SO_ERROR holds its outcome.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        r = err == 0 ? 0 : -1;
        if (err != 0) FError = std::strerror(err);
      } else {
        FError = "Connect timed out.";
      }
    } else if (r != 0) {
      FError = std::strerror(errno);
    }
    if (r == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::freeaddrinfo(list);
      FError.clear();
      return true;
    }
    FSocket.Reset();
  }
  ::freeaddrinfo(list);
  return false;
}

bool TTcpClient::Write(const void* data, size_t count) {
  if (!FSocket) {
    FError = "Not connected.";
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE. send
    // may take only part, so the loop goes on from there, and ReadTimeout applies to each wait,
    // not to the whole write.
    const ssize_t n = ::send(FSocket.Get(), p, count, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(POLLOUT, ReadTimeout)) return false;
      continue;
    }
    FError = n < 0 ? std::strerror(errno) : "Connection closed.";
    return false;
  }
  return true;
}

bool TTcpClient::WriteLn(const std::string& line) {
  std::string out = line;
  out += "\r\n";
  return Write(out.data(), out.size());
}

size_t TTcpClient::Receive(char* buffer, size_t size) {
  FTimedOut = false;
  FPeerClosed = false;
  if (!FSocket) {
    FError = "Not connected.";
    return 0;
  }
  for (;;) {
    const ssize_t n = ::recv(FSocket.Get(), buffer, size, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      FError = kClosedGracefully;
      FPeerClosed = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(POLLIN, ReadTimeout)) return 0;
      continue;
    }
    FError = std::strerror(errno);
    return 0;
  }
}

// On failure the unread bytes stay, so a ReadLn that timed out can be called again and goes on
// with the half line.
bool TTcpClient::Fill() {
  // What was read goes before more comes, so the buffer holds at most one
  // unfinished line and one piece.
  if (FBufStart > 0) {
    FBuf.erase(0, FBufStart);
    FBufStart = 0;
  }
  char chunk[65536];
  const size_t n = Receive(chunk, sizeof chunk);
  FBuf.append(chunk, n);
  return n > 0;
}

std::optional<std::string> TTcpClient::ReadLn() {
  for (;;) {
    const size_t lf = FBuf.find('\n', FBufStart);
    // Without a line feed this counts the unfinished line so far, so an endless line is stopped
    // without waiting for its end.
    const size_t len = (lf == std::string::npos ? FBuf.size() : lf) - FBufStart;
    if (len > kMaxLineLength) {
      FError = "The server sent a line longer than " + std::to_string(kMaxLineLength) + " bytes.";
      FTimedOut = false;
      FPeerClosed = false;
      FSocket.Reset();
      std::string().swap(FBuf);
      FBufStart = 0;
      return std::nullopt;
    }
    if (lf != std::string::npos) {
      // With FBufStart at 0, "ab\r\n" has lf 3 and end 2. The len test keeps an empty line from
      // looking at the byte before its start.
      const size_t end = len > 0 && FBuf[lf - 1] == '\r' ? lf - 1 : lf;
      std::string line = FBuf.substr(FBufStart, end - FBufStart);
      FBufStart = lf + 1;
      return line;
    }
    if (!Fill()) return std::nullopt;
  }
}

bool TTcpClient::ReadExact(int64_t count, const std::function<bool(const char*, size_t)>& sink) {
  // First what the line reader has already buffered ...
  while (count > 0 && FBufStart < FBuf.size()) {
    const size_t take = static_cast<size_t>(
        std::min<int64_t>(count, static_cast<int64_t>(FBuf.size() - FBufStart)));
    if (sink && !sink(FBuf.data() + FBufStart, take)) {
      FError = "Aborted.";
      return false;
    }
    FBufStart += take;
    count -= static_cast<int64_t>(take);
  }
  // ... then the rest straight from the socket, without a copy per piece.
  if (FBulk.empty()) FBulk.resize(256 * 1024);
  while (count > 0) {
    // Never asks for more than is left, so what follows the count stays in the socket for ReadLn.
    // With nothing buffered, a count of 300000 asks for 262144 first and, if that arrives whole,
    // then for 37856.
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(FBulk.size())));
    const size_t n = Receive(FBulk.data(), want);
    if (n == 0) return false;
    if (sink && !sink(FBulk.data(), n)) {
      FError = "Aborted.";
      return false;
    }
    count -= static_cast<int64_t>(n);
  }
  return true;
}

// out holds what arrived even when the result is false, as after a timeout or a socket error.
bool TTcpClient::ReadToEnd(std::string& out) {
  out.assign(FBuf, FBufStart, std::string::npos);
  FBuf.clear();
  FBufStart = 0;
  for (;;) {
    if (!Fill()) {
      out += FBuf;
      FBuf.clear();
      return FError == kClosedGracefully;
    }
    out += FBuf;
    FBuf.clear();
  }
}
