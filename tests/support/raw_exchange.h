// Loopback connections as a test needs them raw: from a chosen local
// address (so one test can be several clients), with bytes sent as they
// are, and a port free for a program that takes its port from a file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/filedescriptor.h"

namespace testutil {

inline constexpr const char* kNoConnection = "<no connection>";

// A port that was free a moment ago.
inline uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// A connection from `source`, a loopback address, to 127.0.0.1:`port`;
// -1 when it failed.
inline int ConnectFrom(const char* source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source, &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects from `source` to 127.0.0.1:`port`, sends `bytes`, ends the
// sending side, and reads what comes back up to the peer's close.
inline std::string Exchange(const char* source, uint16_t port, const std::string& bytes) {
  TFileDescriptor fd(ConnectFrom(source, port));
  if (!fd) return kNoConnection;
  if (!bytes.empty() &&
      ::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    return "<not sent>";
  ::shutdown(fd.Get(), SHUT_WR);
  std::string reply;
  pollfd p{fd.Get(), POLLIN, 0};
  char buffer[4096];
  while (::poll(&p, 1, 10000) > 0) {
    const ssize_t got = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  return reply;
}

}  // namespace testutil
