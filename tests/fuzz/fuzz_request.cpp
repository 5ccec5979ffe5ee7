// The session's request reader over a real socket: any bytes, cut into
// pieces the input chooses, as a client would send them. Lines are split
// with their limits; whatever comes, the server answers or closes and
// keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/filedescriptor.h"
#include "server/protocol/file_server.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/password_backoff.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

TFileServer& Server() {
  static TFileServer* server = [] {
    InitLogQueue();
    InitHeaderTable();
    const std::string home = fuzz::Scratch() + "/home";
    std::filesystem::create_directories(home + "/sub");
    std::ofstream(home + "/setup.exe") << "installer";
    std::ofstream(home + "/setup.exe.txt") << "news\r\n";
    AddHeader({.Name = "app", .Home = home});
    AddHeader({.Name = "locked", .Home = home, .Password = "pw", .Limit = 5});
    auto* s = new TFileServer;
    s->Listener.IoThreads = 1;
    if (!s->Listener.Start(0)) abort();
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFileServer& server = Server();
  // Every input guesses passwords from 127.0.0.1; the slowing of guesses
  // would soon make each wait seconds.
  password_backoff::Reset();
  const TFileDescriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.Listener.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!sock || ::connect(sock.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) abort();
  // The first byte sets the size of the pieces the rest is sent in.
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  for (size_t at = size == 0 ? 0 : 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    if (::send(sock.Get(), data + at, n, MSG_NOSIGNAL) < 0) break;
  }
  ::shutdown(sock.Get(), SHUT_WR);
  // The server must answer and close, or close, soon: a session that
  // waits on a client that has said everything would hold it for ever.
  // "Soon" is past the longest a password answer may be held back (32 s)
  // and short of libFuzzer's own time-out per input (60 s).
  // The fuzzer's own watchdog is a SIGALRM every 31 s, and poll is never
  // restarted after a signal: an interrupted wait goes on with what is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) abort();
    pollfd p{sock.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) abort();
    const ssize_t n = ::recv(sock.Get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ClearLogQueue();
  return 0;
}
