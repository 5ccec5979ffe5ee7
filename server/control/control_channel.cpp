#include "server/control/control_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "pack/Vela_strings.h"

namespace {

constexpr size_t kMaxMessage = kMaxControlMessage;
constexpr size_t kMaxFields = kMaxControlFields;
// Requests served at the same time; more wait in the listen queue.
constexpr size_t kMaxPeers = 16;
const char* const kRefused = "refused";

using Clock = std::chrono::steady_clock;

std::string Netstring(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + bytes + ",";
}

// Reads one "<length>:" prefix at `at`; false when the bytes there are not
// one.
bool ReadLength(const std::string& bytes, size_t& at, size_t& length) {
  size_t n = 0;
  size_t digits = 0;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
    if (++digits > 10) return false;
    n = n * 10 + static_cast<size_t>(bytes[at] - '0');
    ++at;
  }
  if (digits == 0 || at >= bytes.size() || bytes[at] != ':') return false;
  ++at;
  length = n;
  return true;
}

// The socket address of `path`. A path longer than a socket address can
// hold is reached through the folder's descriptor in /proc, which `dir`
// then keeps open.
bool SocketAddress(const std::string& path, sockaddr_un& addr, socklen_t& length,
                   TFileDescriptor& dir, std::string* error) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  std::string name = path;
  if (name.size() >= sizeof addr.sun_path) {
    const size_t slash = path.rfind('/');
    dir.Reset(::open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
      if (error) *error = "cannot open the data folder: " + std::string(std::strerror(errno));
      return false;
    }
    name = "/proc/self/fd/" + std::to_string(dir.Get()) + "/" + path.substr(slash + 1);
  }
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return true;
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed
// or on an error.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitReady(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

enum class TFraming { More, Whole, Broken };

// Whether `bytes` hold the start of one message, all of it, or something
// that cannot be one.
TFraming Framing(const std::string& bytes) {
  const size_t colon = bytes.find(':');
  if (colon == std::string::npos) return bytes.size() > 11 ? TFraming::Broken : TFraming::More;
  size_t at = 0, length = 0;
  if (!ReadLength(bytes, at, length) || length > kMaxMessage) return TFraming::Broken;
  const size_t expected = at + length + 1;
  if (bytes.size() > expected) return TFraming::Broken;
  return bytes.size() == expected ? TFraming::Whole : TFraming::More;
}

// Takes what the socket holds into `bytes`: the framing once nothing more
// is waiting, Broken when the peer has closed or failed before a whole
// message.
TFraming Take(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const TFraming f = Framing(bytes);
    if (f != TFraming::More) return f;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return TFraming::More;
    if (n <= 0) return TFraming::Broken;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Reads one whole message before `deadline`.
bool ReceiveMessage(int fd, TControlMessage& message, Clock::time_point deadline) {
  std::string bytes;
  for (;;) {
    if (!WaitReady(fd, POLLIN, deadline)) return false;
    const TFraming f = Take(fd, bytes);
    if (f == TFraming::Broken) return false;
    if (f == TFraming::Whole) return DecodeControlMessage(bytes, message);
  }
}

// True when the peer has closed its side: an asker that gave up.
bool PeerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string UserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace

std::string ControlSocketPath(const std::string& folder) {
  return WithTrailingSlash(folder) + kControlSocketName;
}

std::string EncodeControlMessage(const TControlMessage& message) {
  std::string body;
  for (const std::string& field : message) body += Netstring(field);
  return Netstring(body);
}

bool DecodeControlMessage(const std::string& bytes, TControlMessage& message) {
  size_t at = 0, length = 0;
  if (!ReadLength(bytes, at, length) || length > bytes.size() - at ||
      bytes.size() - at - length != 1 || bytes.back() != ',')
    return false;
  const size_t end = at + length;
  TControlMessage fields;
  size_t pos = at;
  while (pos < end) {
    size_t n = 0;
    if (fields.size() >= kMaxFields || !ReadLength(bytes, pos, n) || pos > end || n > end - pos ||
        end - pos - n < 1 || bytes[pos + n] != ',')
      return false;
    fields.emplace_back(bytes, pos, n);
    pos += n + 1;
  }
  message = std::move(fields);
  return true;
}

TControlServer::~TControlServer() {
  Stop();
}

bool TControlServer::Start(const std::string& folder, THandler handler, std::string* error) {
  Stop();
  FPath = ControlSocketPath(folder);
  FHandler = std::move(handler);
  sockaddr_un addr;
  socklen_t length = 0;
  TFileDescriptor dir;
  if (!SocketAddress(FPath, addr, length, dir, error)) return false;

  TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + FPath + ": " + std::strerror(errno);
    return false;
  };
  if (!fd) return fail("cannot make the control socket");
  ::unlink(FPath.c_str());  // left behind by a server that died
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), length) != 0)
    return fail("cannot make the control socket");
  // Only the owner may connect; the peer check below holds even where a
  // file system ignores the mode.
  if (::chmod(FPath.c_str(), 0600) != 0 || ::listen(fd.Get(), 16) != 0) {
    const int saved = errno;
    ::unlink(FPath.c_str());
    errno = saved;
    return fail("cannot make the control socket");
  }
  FStopEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!FStopEvent) {
    ::unlink(FPath.c_str());
    return fail("cannot make the control socket");
  }
  FListener = std::move(fd);
  FThread = std::thread([this] { Run(); });
  return true;
}

void TControlServer::Stop() {
  if (!FThread.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FStopEvent.Get(), &one, sizeof one);
  FThread.join();
  FListener.Reset();
  FStopEvent.Reset();
  ::unlink(FPath.c_str());
}

// One connection of the channel: its request coming in, then its answer
// going out, each within the exchange time.
struct TControlServer::TPeer {
  TFileDescriptor Fd;
  std::string Bytes;  // the request so far, then the answer
  size_t Sent = 0;    // bytes of the answer sent
  bool Answering = false;
  Clock::time_point Deadline;
};

void TControlServer::Run() {
  // Every peer is served on this one thread, but none waits for another:
  // each waits in the same poll, and a peer that does not finish its part
  // in time is dropped.
  std::vector<std::unique_ptr<TPeer>> peers;
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign({{FStopEvent.Get(), POLLIN, 0},
                   {peers.size() < kMaxPeers ? FListener.Get() : -1, POLLIN, 0}});
    Clock::time_point next = Clock::time_point::max();
    for (const auto& p : peers) {
      polled.push_back({p->Fd.Get(), static_cast<short>(p->Answering ? POLLOUT : POLLIN), 0});
      next = std::min(next, p->Deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) return;

    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < peers.size(); ++i)
      if (polled[i + 2].revents != 0 && !Serve(*peers[i])) peers[i]->Deadline = now;
    std::erase_if(peers, [&](const auto& p) { return p->Deadline <= now; });

    if (polled[1].revents == 0) continue;
    TFileDescriptor c(::accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c) continue;
    auto peer = std::make_unique<TPeer>();
    peer->Fd = std::move(c);
    peer->Deadline = now + ExchangeTime;
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(peer->Fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) continue;
    const uid_t self = ::geteuid();
    if (cred.uid != self && cred.uid != 0) {
      peer->Bytes = EncodeControlMessage({kRefused, "the server runs as user " + UserName(self)});
      peer->Answering = true;
    }
    peers.push_back(std::move(peer));
  }
}

bool TControlServer::Serve(TPeer& peer) {
  const int fd = peer.Fd.Get();
  if (peer.Answering) {
    while (peer.Sent < peer.Bytes.size()) {
      const ssize_t n =
          ::send(fd, peer.Bytes.data() + peer.Sent, peer.Bytes.size() - peer.Sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      peer.Sent += static_cast<size_t>(n);
    }
    return false;  // all sent: the exchange is over
  }
  const TFraming f = Take(fd, peer.Bytes);
  if (f == TFraming::More) return true;
  TControlMessage request;
  // An asker that has given up has been told the request failed: it must
  // not be carried out after all.
  if (f == TFraming::Broken || PeerGone(fd) || !DecodeControlMessage(peer.Bytes, request))
    return false;
  std::string().swap(peer.Bytes);
  peer.Bytes = EncodeControlMessage(FHandler(request));
  peer.Answering = true;
  peer.Deadline = Clock::now() + ExchangeTime;
  return Serve(peer);
}

TControlResult ControlRequest(const std::string& folder, const TControlMessage& request,
                              TControlMessage& reply, std::string* error) {
  const std::string path = ControlSocketPath(folder);
  sockaddr_un addr;
  socklen_t length = 0;
  TFileDescriptor dir;
  if (!SocketAddress(path, addr, length, dir, error)) return TControlResult::Failed;
  TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    if (error) *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return TControlResult::Failed;
  }
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    // No socket, or one a server that died left behind.
    if (errno == ENOENT || errno == ECONNREFUSED) return TControlResult::NoServer;
    if (error) *error = "cannot reach the server through " + path + ": " + std::strerror(errno);
    return errno == EACCES ? TControlResult::Refused : TControlResult::Failed;
  }
  const auto refused = [&reply, error] {
    if (reply.empty() || reply[0] != kRefused) return false;
    if (error) *error = reply.size() > 1 ? reply[1] : "refused";
    return true;
  };
  const auto noAnswer = [&path, error](bool whole) {
    if (error)
      *error = "the server at " + path + " did not answer" +
               (whole ? "; what was asked may have been done all the same" : "");
    return TControlResult::Failed;
  };
  // The server takes a request within its exchange time; carrying it out
  // (a large table saved, say) may take a while longer.
  const Clock::time_point sendBy = Clock::now() + kControlExchangeTime;
  if (!SendAll(fd.Get(), EncodeControlMessage(request), sendBy)) {
    // A refusal is sent without reading the request; it may already be
    // waiting when the send fails. An incomplete request is never carried
    // out.
    if (ReceiveMessage(fd.Get(), reply, sendBy) && refused()) return TControlResult::Refused;
    return noAnswer(false);
  }
  if (!ReceiveMessage(fd.Get(), reply, Clock::now() + kControlAnswerTime)) return noAnswer(true);
  return refused() ? TControlResult::Refused : TControlResult::Done;
}
