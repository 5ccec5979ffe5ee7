#include "platform/tcpserver.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/detail/reactor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <cerrno>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/tcpconnection.h"

using asio::ip::tcp;

namespace {

// Connections a loop accepts in one turn (measured on two cores with 64
// clients: taking every one waiting put the slowest hundredth of the
// requests at 3.2 to 3.8 ms, at most eight at 2.5 to 3.2 ms, at the same
// rate; one at a time cost a tenth of the rate).
constexpr int kAcceptsPerTurn = 8;

std::string EndpointText(const tcp::endpoint& at) {
  const std::string address = at.address().to_string();
  return (at.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(at.port());
}

// Adds the addresses `text` names (an address, an IPv6 address in brackets,
// or a host name with every address it resolves to) that are not listed
// yet. False, with `ec` set, when it names none.
bool ResolveListenAddress(const std::string& text, std::vector<asio::ip::address>& out,
                          std::error_code& ec) {
  std::string name = text;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  std::vector<asio::ip::address> found;
  const asio::ip::address literal = asio::ip::make_address(name, ec);
  if (!ec) {
    found.push_back(literal);
  } else if (name == text && !name.empty()) {
    asio::io_context io;
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(name, "", tcp::resolver::flags::passive, ec);
    if (ec) return false;
    for (const auto& r : results) found.push_back(r.endpoint().address());
    if (found.empty()) {
      ec = asio::error::host_not_found;
      return false;
    }
  } else {
    return false;
  }
  ec.clear();
  for (const auto& a : found)
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return true;
}

// How long a connection may stay silent before it is handed over anyway.
constexpr int kDeferAcceptSeconds = 1;
using TDeferAccept = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_DEFER_ACCEPT>;

// A listening socket as its loop knows it: its readiness is waited for like
// any socket's, and the loop's registration of it can be reached.
class TListeningSocket : public tcp::socket {
 public:
  using tcp::socket::basic_stream_socket;
  void* Registration() { return impl_.get_implementation().reactor_data_; }
};

// asio keeps its epoll descriptor to itself; an explicit instantiation may
// name a private member, which is how a loop reaches it (this stops
// compiling, rather than misbehaving, if asio renames it).
static_assert(std::is_same_v<asio::detail::reactor, asio::detail::epoll_reactor>,
              "the loops are expected to run on epoll");
struct TEpollOfReactor {
  using type = int asio::detail::epoll_reactor::*;
};
template <class Tag, typename Tag::type Member>
struct TPrivateMember {
  friend typename Tag::type MemberOf(Tag) { return Member; }
};
TEpollOfReactor::type MemberOf(TEpollOfReactor);
template struct TPrivateMember<TEpollOfReactor, &asio::detail::epoll_reactor::epoll_fd_>;

// Every loop waits on the one accept queue, and asio would have the kernel
// wake every idle loop for each new connection, of which one gets it and
// the rest find nothing and sleep again: a wake-up and a sleep wasted per
// idle loop and connection. Registered exclusively (EPOLLEXCLUSIVE), a new
// connection wakes one waiting loop; a loop that is busy still finds it at
// its next look. asio's later re-arming of the registration (EPOLL_CTL_MOD)
// is refused for an exclusive entry; that costs nothing, since the accept
// loop tries accept4 until the queue is empty before each wait. Left as
// asio made it when the kernel refuses.
void WakeOneLoopPerConnection(asio::io_context& io, TListeningSocket& listening) {
  const int epoll = asio::use_service<asio::detail::epoll_reactor>(io).*MemberOf(TEpollOfReactor{});
  epoll_event exclusive{};
  exclusive.events = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLET | EPOLLEXCLUSIVE;
  exclusive.data.ptr = listening.Registration();
  const int fd = listening.native_handle();
  if (::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr) != 0) return;
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &exclusive) == 0) return;
  epoll_event shared = exclusive;
  shared.events = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLPRI | EPOLLET;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &shared);
}

// The processors this process may run on (a service or a benchmark may be
// given fewer than the machine has).
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct TTcpServer::TState {
  // One event loop and its thread, with an acceptor of its own on every
  // listening socket: a connection stays on the loop that accepted it, so no
  // connection is handed from one thread to another.
  struct TLoop {
    asio::io_context Io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::thread Thread;
    // The loop's own sessions, linked through the connections themselves
    // (nothing to allocate per connection): only its thread starts and ends
    // them, so the lock is all but never waited for.
    std::mutex Lock;
    TTcpConnection* FirstSession = nullptr;
  };
  struct TAcceptor {
    std::unique_ptr<TListeningSocket> Socket;
    unsigned Loop = 0;  // index in Loops
  };

  asio::awaitable<void> AcceptLoop(TTcpServer& server, TListeningSocket& acceptor, unsigned loop);

  std::vector<std::unique_ptr<TLoop>> Loops;
  std::unique_ptr<asio::thread_pool> Blocking;
  std::vector<TAcceptor> Acceptors;
  std::atomic<size_t> SessionTotal{0};
  std::atomic<bool> Stopping{false};
  std::mutex Lock;  // guards Endpoints, and the wait for the last session's end
  std::condition_variable SessionsDone;
  std::vector<std::string> Endpoints;  // as bound at Start
};

TTcpServer::TTcpServer() : FState(std::make_unique<TState>()) {}

TTcpServer::~TTcpServer() {
  Stop();
}

asio::thread_pool& TTcpServer::BlockingPool() {
  return *FState->Blocking;
}

size_t TTcpServer::SessionCount() {
  return FState->SessionTotal;
}

bool TTcpServer::SessionStarted(const std::shared_ptr<TTcpConnection>& c) {
  TState::TLoop& loop = *FState->Loops[c->FLoop];
  std::lock_guard<std::mutex> hold(loop.Lock);
  // Stop sets this before it takes each loop's lock to collect the
  // sessions: a session either sees it or is collected.
  if (FState->Stopping) return false;
  c->FNextSession = loop.FirstSession;
  if (loop.FirstSession != nullptr) loop.FirstSession->FPreviousSession = c.get();
  loop.FirstSession = c.get();
  c->FInSessions = true;
  ++FState->SessionTotal;
  return true;
}

void TTcpServer::SessionEnded(TTcpConnection* c) {
  TState::TLoop& loop = *FState->Loops[c->FLoop];
  std::lock_guard<std::mutex> hold(loop.Lock);
  if (!c->FInSessions) return;
  c->FInSessions = false;
  if (c->FPreviousSession != nullptr)
    c->FPreviousSession->FNextSession = c->FNextSession;
  else
    loop.FirstSession = c->FNextSession;
  if (c->FNextSession != nullptr) c->FNextSession->FPreviousSession = c->FPreviousSession;
  c->FPreviousSession = c->FNextSession = nullptr;
  if (--FState->SessionTotal == 0) {
    const std::lock_guard<std::mutex> done(FState->Lock);
    FState->SessionsDone.notify_all();
  }
}

asio::awaitable<void> TTcpServer::TState::AcceptLoop(TTcpServer& server, TListeningSocket& acceptor,
                                                     unsigned loop) {
  asio::steady_timer pause(acceptor.get_executor());
  const tcp::endpoint::protocol_type protocol = acceptor.local_endpoint().protocol();
  std::error_code nonBlocking;
  acceptor.native_non_blocking(true, nonBlocking);
  bool more = false;  // the last turn stopped at its limit, not at an empty queue
  for (;;) {
    std::error_code ec;
    if (more) {
      // Connections may still wait: the loop first serves what it has, then
      // takes the next ones, and meanwhile the other loops may take them.
      co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
    } else {
      co_await acceptor.async_wait(tcp::socket::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    if (Stopping || !acceptor.is_open()) co_return;
    more = false;
    // A few connections per turn: a loop that took every one waiting would
    // hand their requests a turn longer than the others' (and its clients
    // would come back together), where the other loops could have taken
    // some. accept4 makes the socket non-blocking and close-on-exec in the
    // same call: the connection reads and writes with calls that never
    // wait, and asks the loop when to try again.
    for (int taken = 0;;) {
      if (taken == kAcceptsPerTurn) {
        more = true;
        break;
      }
      tcp::endpoint peer;
      socklen_t length = static_cast<socklen_t>(peer.capacity());
      const int fd =
          ::accept4(acceptor.native_handle(), peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // Out of descriptors or memory: give the running sessions a moment
          // to end instead of spinning on the same error.
          pause.expires_after(std::chrono::milliseconds(50));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          if (Stopping || !acceptor.is_open()) co_return;
        }
        break;  // EAGAIN: nobody else waiting
      }
      ++taken;
      peer.resize(length);
      auto conn =
          std::make_shared<TTcpConnection>(acceptor.get_executor(), protocol, fd, peer, server);
      conn->FLoop = loop;
      if (!server.SessionStarted(conn)) {
        conn->Close();
        co_return;
      }
      TTcpConnection::Start(std::move(conn));
    }
  }
}

bool TTcpServer::Start(uint16_t port, std::string* error) {
  if (FActive) return true;
  // sendfile(2) has no MSG_NOSIGNAL: a peer that vanished mid-transfer must
  // give EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  const unsigned count = IoThreads > 0 ? IoThreads : UsableProcessors();
  std::vector<std::unique_ptr<TState::TLoop>> loops;
  for (unsigned i = 0; i < count; ++i) loops.push_back(std::make_unique<TState::TLoop>());
  std::vector<TState::TAcceptor> acceptors;
  std::vector<std::string> endpoints;
  auto fail = [&](const std::string& what, const std::error_code& ec) {
    if (error) *error = what + ": " + ec.message();
    return false;
  };
  // Binds `at` once, listens, and gives every loop a descriptor of its own
  // for the socket: the loops take connections from the one accept queue,
  // each as it has time. (A queue per loop through SO_REUSEPORT left a busy
  // loop's connections waiting while another loop had time for them: at the
  // same rate its slowest hundredth took about a fifth longer.) Each loop's
  // descriptor is handed to asio as a possible duplicate, so each close
  // takes it off its own loop's epoll set while the others still listen.
  // Returns the bound endpoint (the port chosen for port 0). An IPv6 socket
  // takes only IPv6, so "::" and "0.0.0.0" can both be listened on.
  // Accepted sockets inherit TCP_NODELAY: replies are written whole, so
  // waiting to fill a segment only adds delay (after "OK", for one).
  // Connections are handed over once their first bytes have come
  // (TCP_DEFER_ACCEPT): a client speaks first, and a loop woken for a
  // connection whose request is still on its way found nothing to read,
  // registered the socket and slept again, to be woken a second time by the
  // request. A connection that stays silent is handed over after a second
  // all the same, and its read time-out runs from then.
  auto bindEveryLoop = [&](const tcp::endpoint& at, std::error_code& ec) {
    const size_t before = acceptors.size();
    tcp::endpoint bound;
    int listening = -1;
    {
      tcp::acceptor first(loops.front()->Io);
      first.open(at.protocol(), ec);
      if (!ec && at.address().is_v6()) first.set_option(asio::ip::v6_only(true), ec);
      if (!ec) first.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) first.set_option(tcp::no_delay(true), ec);
      if (!ec) first.set_option(TDeferAccept(kDeferAcceptSeconds), ec);
      if (!ec) first.bind(at, ec);
      if (!ec) first.listen(ListenBacklog, ec);
      if (!ec) bound = first.local_endpoint(ec);
      if (!ec) listening = first.release(ec);
    }
    for (unsigned i = 0; i < loops.size() && !ec; ++i) {
      // The last loop takes the socket itself, the others a duplicate.
      const int fd = i + 1 < loops.size() ? ::fcntl(listening, F_DUPFD_CLOEXEC, 0) : listening;
      if (fd < 0) {
        ec = std::error_code(errno, std::system_category());
        break;
      }
      auto a = std::make_unique<TListeningSocket>(loops[i]->Io);
      a->assign(at.protocol(), fd, ec);
      if (ec) {
        ::close(fd);
      } else {
        WakeOneLoopPerConnection(loops[i]->Io, *a);
        acceptors.push_back(TState::TAcceptor{std::move(a), i});
      }
      if (fd == listening) listening = -1;
    }
    if (listening >= 0) ::close(listening);
    if (ec) {
      acceptors.resize(before);
      return bound;
    }
    endpoints.push_back(EndpointText(bound));
    return bound;
  };

  std::error_code ec;
  uint16_t bound = port;
  if (ListenAddresses.empty()) {
    bound = bindEveryLoop(tcp::endpoint(asio::ip::address_v4::any(), port), ec).port();
    if (ec) return fail("IPv4 port " + std::to_string(port), ec);
    bindEveryLoop(tcp::endpoint(asio::ip::address_v6::any(), bound), ec);
    // No IPv6 on this system: IPv4 alone serves.
    if (ec && ec != asio::error::address_family_not_supported &&
        ec != std::errc::address_not_available)
      return fail("IPv6 port " + std::to_string(bound), ec);
  } else {
    std::vector<asio::ip::address> addresses;
    for (const std::string& text : ListenAddresses) {
      if (!ResolveListenAddress(text, addresses, ec)) return fail("address " + text, ec);
    }
    for (const asio::ip::address& address : addresses) {
      const tcp::endpoint at(address, bound);
      // Port 0: the first address picks the port, the others take the same.
      const uint16_t got = bindEveryLoop(at, ec).port();
      if (ec) return fail("address " + EndpointText(at), ec);
      bound = got;
    }
  }

  TState& s = *FState;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Endpoints = std::move(endpoints);
  }
  s.Loops = std::move(loops);
  s.Acceptors = std::move(acceptors);
  FPort = bound;
  s.Stopping = false;
  s.Blocking = std::make_unique<asio::thread_pool>(std::max(1u, BlockingThreads));
  for (auto& a : s.Acceptors)
    asio::co_spawn(a.Socket->get_executor(), s.AcceptLoop(*this, *a.Socket, a.Loop),
                   asio::detached);
  for (auto& loop : s.Loops) {
    TState::TLoop* l = loop.get();
    l->Work.emplace(l->Io.get_executor());
    l->Thread = std::thread([l] { l->Io.run(); });
  }
  FActive = true;
  return true;
}

void TTcpServer::StopAccepting() {
  if (!FActive) return;
  TState& s = *FState;
  std::latch closed(static_cast<std::ptrdiff_t>(s.Acceptors.size()));
  for (auto& a : s.Acceptors) {
    TListeningSocket* acceptor = a.Socket.get();
    // Closed on their loop, and waited for: once this returns, no new
    // connection is taken.
    asio::post(acceptor->get_executor(), [acceptor, &closed] {
      std::error_code ec;
      acceptor->close(ec);
      closed.count_down();
    });
  }
  closed.wait();
}

std::vector<std::string> TTcpServer::LocalEndpoints() {
  std::lock_guard<std::mutex> hold(FState->Lock);
  return FState->Endpoints;
}

void TTcpServer::Stop() {
  if (!FActive) return;
  TState& s = *FState;
  std::vector<std::shared_ptr<TTcpConnection>> open;
  s.Stopping = true;
  for (auto& loop : s.Loops) {
    std::lock_guard<std::mutex> hold(loop->Lock);
    // A connection whose last owner let go meanwhile is on its way out.
    for (TTcpConnection* c = loop->FirstSession; c != nullptr; c = c->FNextSession)
      if (auto kept = c->weak_from_this().lock()) open.push_back(std::move(kept));
  }
  for (auto& a : s.Acceptors) {
    TListeningSocket* acceptor = a.Socket.get();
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
    std::unique_lock<std::mutex> hold(s.Lock);
    s.SessionsDone.wait(hold, [&s] { return s.SessionTotal == 0; });
  }
  for (auto& loop : s.Loops) {
    loop->Work.reset();
    loop->Io.stop();
  }
  for (auto& loop : s.Loops) loop->Thread.join();
  s.Blocking->join();
  s.Acceptors.clear();
  s.Loops.clear();
  s.Blocking.reset();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Endpoints.clear();
  }
  FPort = 0;
  FActive = false;
}
