// A server on 127.0.0.1 that misbehaves on purpose: each accepted
// connection is handed to a script that reads and writes raw bytes (a reply
// cut short, a server that never answers, a connection closed at once).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/filedescriptor.h"

class TScriptedPeer {
 public:
  using TScript = std::function<void(int fd)>;

  // backlogOnly: listen but never accept, so a client connects and then
  // waits for a reply that never comes.
  explicit TScriptedPeer(TScript script, bool backlogOnly = false) : script_(std::move(script)) {
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_.Get(), 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!backlogOnly) thread_ = std::thread([this] { Serve(); });
  }
  ~TScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return port_; }

  // A port where nothing listens (bound once, then released).
  static uint16_t ClosedPort() {
    const TFileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  // Helpers for scripts.
  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // False when the client stopped taking the bytes.
  static bool Send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Sends `piece` again and again until the client stops taking it (or
  // `limit` bytes went): a server that never ends its reply.
  static void SendEndless(int fd, const std::string& piece, int64_t limit = int64_t{1} << 32) {
    for (int64_t sent = 0; sent < limit && Send(fd, piece);
         sent += static_cast<int64_t>(piece.size())) {
    }
  }
  // Reads the three request lines.
  static void ReadRequest(int fd) {
    for (int i = 0; i < 3; ++i) ReadLine(fd);
  }
  // Waits until the client closes (or 30 s pass).
  static void WaitForClose(int fd) {
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_.Get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const TFileDescriptor fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) continue;
      script_(fd.Get());
    }
  }

  TScript script_;
  TFileDescriptor listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
