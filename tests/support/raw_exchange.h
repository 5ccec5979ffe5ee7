// One exchange of raw bytes over TCP from a chosen local address: connect
// from `source` to 127.0.0.1:`port`, send `bytes`, end the sending side,
// and read what comes back up to the peer's close. For the tests of what
// a server does with a connection's first bytes and its peer address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/filedescriptor.h"

namespace testutil {

inline constexpr const char* kNoConnection = "<no connection>";

inline std::string Exchange(const char* source, uint16_t port, const std::string& bytes) {
  TFileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return kNoConnection;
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
