/*
 * Carries requests between a command-line process and the running server over a Unix socket in the
 * data folder. Each connection holds one exchange: ControlRequest connects and sends a message,
 * the server's thread checks who is calling, passes the message to the handler and sends back its
 * reply. A message is a list of byte strings, each framed with its length, and the whole list
 * framed once more, so the receiver knows from the first bytes how much to expect. Both sides
 * share the sending, receiving and address helpers.
 */
#include "server/control_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "pack/Vela_strings.h"

namespace {

// A header table of many thousands of headers travels in one message; a
// peer that announces more than this is not one of ours.
constexpr size_t kMaxMessage = 256u << 20;
// How long one side waits for the other within an exchange.
constexpr int kWaitMs = 10000;
// First field of a refusal; the second holds the reason. The client takes any reply starting with
// this word as a refusal, so a handler must not begin an ordinary reply with it.
const char* const kRefused = "refused";

// "add" becomes "3:add,". The length rules, so the bytes themselves may hold colons, commas or
// nulls.
std::string Netstring(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + bytes + ",";
}

// Reads one "<length>:" prefix at `at`; false when the bytes there are not
// one.
bool ReadLength(const std::string& bytes, size_t& at, size_t& length) {
  size_t n = 0;
  size_t digits = 0;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
    // The digit limit stops a long run of digits from overflowing a 64-bit `n`.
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
  // Equal length is already too long, because the terminating null needs a byte of sun_path as
  // well.
  if (name.size() >= sizeof addr.sun_path) {
    const size_t slash = path.rfind('/');
    dir.Reset(::open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
      if (error) *error = "cannot open the data folder: " + std::string(std::strerror(errno));
      return false;
    }
    // This name works only while `dir` is open, so callers keep `dir` alive until their bind or
    // connect is done.
    name = "/proc/self/fd/" + std::to_string(dir.Get()) + "/" + path.substr(slash + 1);
  }
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return true;
}

// Waits until `fd` is ready for `events`; false after kWaitMs or an error.
bool WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, kWaitMs);
    // An error or a hang-up also counts as ready; the send or recv that follows then reports it.
    if (n > 0) return true;
    // A signal starts the full wait again; it does not end the exchange.
    if (n == 0 || errno != EINTR) return false;
  }
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitReady(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE could end
    // the process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one whole message.
bool ReceiveMessage(int fd, TControlMessage& message) {
  std::string bytes;
  size_t expected = 0;  // whole frame length, once the prefix is known
  char buffer[65536];
  for (;;) {
    if (expected == 0) {
      const size_t colon = bytes.find(':');
      if (colon != std::string::npos) {
        size_t at = 0, length = 0;
        // The announced length is checked before the body is collected, so an oversized message is
        // dropped at its prefix.
        if (!ReadLength(bytes, at, length) || length > kMaxMessage) return false;
        // Prefix, body and closing comma: for "6:3:add,," `at` is 2 and `length` 6, which gives 9
        // bytes.
        expected = at + length + 1;
      } else if (bytes.size() > 12) {
        // A valid prefix has at most ten digits before its colon, so waiting for more bytes could
        // not help.
        return false;
      }
    }
    if (expected != 0 && bytes.size() >= expected) break;
    if (!WaitReady(fd, POLLIN)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the peer closed the connection before the message was whole.
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  // A connection carries one message each way, so bytes after the frame are an error and not the
  // start of another message.
  if (bytes.size() != expected) return false;
  return DecodeControlMessage(bytes, message);
}

std::string UserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  // A user without a readable account entry is still named, by number.
  return "uid " + std::to_string(uid);
}

}  // namespace

std::string ControlSocketPath(const std::string& folder) {
  return AddBackslash(folder) + kControlSocketName;
}

std::string EncodeControlMessage(const TControlMessage& message) {
  std::string body;
  // An empty field still leaves a trace ("0:,"), so the number and order of fields survive the
  // trip.
  for (const std::string& field : message) body += Netstring(field);
  return Netstring(body);
}

bool DecodeControlMessage(const std::string& bytes, TControlMessage& message) {
  size_t at = 0, length = 0;
  // The test for a length beyond the remaining bytes must come before the subtraction after it,
  // which would otherwise wrap around. Exactly one byte, the comma, may follow the body.
  if (!ReadLength(bytes, at, length) || length > bytes.size() - at ||
      bytes.size() - at - length != 1 || bytes.back() != ',')
    return false;
  const std::string body = bytes.substr(at, length);
  TControlMessage fields;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t n = 0;
    // The same order of tests as for the outer frame: `n` is known to fit before pos + n is used
    // as an index.
    if (!ReadLength(body, pos, n) || n > body.size() - pos || body.size() - pos - n < 1 ||
        body[pos + n] != ',')
      return false;
    fields.push_back(body.substr(pos, n));
    pos += n + 1;
  }
  // Assigned only once every field was read, so a malformed message leaves the caller's value
  // alone.
  message = std::move(fields);
  return true;
}

// The thread uses this object's members and must be joined before they go; destroying a joinable
// std::thread would also end the program.
TControlServer::~TControlServer() {
  Stop();
}

bool TControlServer::Start(const std::string& folder, THandler handler, std::string* error) {
  // Starting again first ends the earlier thread, which still uses the members replaced below.
  Stop();
  FPath = ControlSocketPath(folder);
  FHandler = std::move(handler);
  sockaddr_un addr;
  socklen_t length = 0;
  TFileDescriptor dir;
  if (!SocketAddress(FPath, addr, length, dir, error)) return false;

  TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Reads errno when called, so nothing that could change errno may stand between the failing call
  // and this one.
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + FPath + ": " + std::strerror(errno);
    return false;
  };
  if (!fd) return fail("cannot make the control socket");
  ::unlink(FPath.c_str());  // left behind by a server that died
  // bind creates the socket's file and fails if the name is taken, which is why any old one is
  // removed just before.
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), length) != 0)
    return fail("cannot make the control socket");
  // Only the owner may connect; the peer check below holds even where a
  // file system ignores the mode.
  if (::chmod(FPath.c_str(), 0600) != 0 || ::listen(fd.Get(), 16) != 0) {
    // unlink may overwrite errno, and `fail` should report the call that really failed.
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
  // The listener and the stop event must be in place before the thread starts, since Run polls
  // both at once.
  FListener = std::move(fd);
  FThread = std::thread([this] { Run(); });
  return true;
}

void TControlServer::Stop() {
  // Makes a second Stop, or one without a successful Start, do nothing.
  if (!FThread.joinable()) return;
  // An eventfd takes its value as eight bytes; writing it wakes the poll in Run.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FStopEvent.Get(), &one, sizeof one);
  // Waits for a connection being served to finish. The handler runs on this very thread, so it
  // must not call Stop.
  FThread.join();
  // Closed only after the join, because Run uses both descriptors until it returns.
  FListener.Reset();
  FStopEvent.Reset();
  ::unlink(FPath.c_str());
}

void TControlServer::Run() {
  for (;;) {
    pollfd p[2] = {{FListener.Get(), POLLIN, 0}, {FStopEvent.Get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so a stop wins over a client that is waiting at the same
    // moment.
    if (p[1].revents != 0) return;
    if (p[0].revents == 0) continue;
    TFileDescriptor c(::accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    // Connections are served one after another on this thread, so the handler is never run twice
    // at once by the same server. A client that left before accept4 gives no descriptor and is
    // passed over.
    if (c) Serve(c.Get());
  }
}

void TControlServer::Serve(int connection) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  // The kernel supplies the peer's user id, so the client cannot choose what is read here.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
  const uid_t self = ::geteuid();
  // Root is let in besides the server's own user.
  if (peer.uid != self && peer.uid != 0) {
    SendAll(connection,
            EncodeControlMessage({kRefused, "the server runs as user " + UserName(self)}));
    return;
  }
  TControlMessage request;
  // A request that is broken or comes too late gets no reply; the client sees the connection close
  // and reports that the server did not answer.
  if (!ReceiveMessage(connection, request)) return;
  SendAll(connection, EncodeControlMessage(FHandler(request)));
}

TControlResult ControlRequest(const std::string& folder, const TControlMessage& request,
                              TControlMessage& reply, std::string* error) {
  const std::string path = ControlSocketPath(folder);
  sockaddr_un addr;
  socklen_t length = 0;
  TFileDescriptor dir;
  // `dir` lives until the end of the function, which keeps a shortened address usable for the
  // connect below.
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
    // Also stores the reason in `error`, so it is called once, after a reply has been received.
    if (reply.empty() || reply[0] != kRefused) return false;
    if (error) *error = reply.size() > 1 ? reply[1] : "refused";
    return true;
  };
  const auto noAnswer = [&path, error] {
    if (error) *error = "the server at " + path + " did not answer";
    return TControlResult::Failed;
  };
  if (!SendAll(fd.Get(), EncodeControlMessage(request))) {
    // A refusal is sent without reading the request; it may already be
    // waiting when the send fails.
    if (ReceiveMessage(fd.Get(), reply) && refused()) return TControlResult::Refused;
    return noAnswer();
  }
  // The wait covers the handler's work too: if no byte comes within kWaitMs, the request counts as
  // failed although the server may still carry it out.
  if (!ReceiveMessage(fd.Get(), reply)) return noAnswer();
  return refused() ? TControlResult::Refused : TControlResult::Done;
}
