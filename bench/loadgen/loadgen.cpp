// A load generator for one-request-per-connection servers: our own protocol
// and HTTP/1.0 with "Connection: close" are driven the same way, so the two
// servers of a side-by-side run get the same client.
//
// Each of N connection slots connects, sends its request, reads until the
// server closes and checks the reply; then it starts over until the time or
// the request count runs out. In hold mode every connection is opened first
// and the request trickles out in pieces to all of them, so the server has to
// hold every connection at once before any can be answered.
//
// Results go to standard output as key=value lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "bench/loadgen/replycheck.h"
#include "client/protocol_words.h"
#include "platform/filedescriptor.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
  std::string Host = "127.0.0.1";
  int Port = 0;
  TProtocol Protocol = TProtocol::kTarnhold;
  std::string Header, Word, File;  // our protocol
  std::string Path;                // HTTP
  int Connections = 1;
  int64_t Requests = 0;  // 0: as many as fit in the duration
  double Duration = 10;  // seconds; with --requests an upper bound only
  double Timeout = 60;   // seconds for one request
  int Threads = 1;
  int SlowPieces = 0;      // hold mode: the request goes out in this many pieces
  int SlowGapMs = 200;     // pause between two pieces
  double ConnectRate = 0;  // hold mode: new connections per second; 0 opens all at once
  TExpectation Expect;
  bool ExpectFirstGiven = false;
  bool ProxyV2 = false;  // each request begins with a PROXY version 2 header, as a balancer's
};

const char* const kUsage =
    "usage: loadgen --port N (--tarnhold HEADER WORD FILE | --http PATH)\n"
    "  [--host A] [--connections N] [--requests N] [--duration S] [--timeout S]\n"
    "  [--threads N] [--slow PIECES GAP_MS [--connect-rate PER_SECOND]]\n"
    "  [--expect-first LINE] [--expect-size N] [--expect-value TEXT] [--proxy-v2]\n";

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "loadgen: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

// A count or a span in seconds: a number, not below 0.
double Number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || v < 0) Usage("bad number " + text);
  return v;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  bool help = false;
  std::vector<std::string> tarnhold, slow;
  std::string port, connections, requests, duration, timeout, threads, connectRate, size;
  CLI::App app("loadgen");
  app.set_help_flag();  // the texts of help and errors are our own
  app.allow_extras();
  app.add_flag("-h,--help", help);
  app.add_option("--host", o.Host);
  app.add_option("--port", port);
  auto* ours = app.add_option("--tarnhold", tarnhold)->expected(3);
  auto* http = app.add_option("--http", o.Path);
  app.add_option("--connections", connections);
  app.add_option("--requests", requests);
  app.add_option("--duration", duration);
  app.add_option("--timeout", timeout);
  app.add_option("--threads", threads);
  app.add_option("--slow", slow)->expected(2);
  app.add_option("--connect-rate", connectRate);
  auto* first = app.add_option("--expect-first", o.Expect.FirstLine);
  app.add_option("--expect-size", size);
  app.add_option("--expect-value", o.Expect.Value);
  app.add_flag("--proxy-v2", o.ProxyV2);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // "--slow: 2 required TEXT missing": the option's name comes first.
    const std::string what = e.what();
    Usage(what.substr(0, what.find(':')) + " needs a value");
  }
  if (help) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  for (const std::string& word : app.remaining())
    if (word != "--") Usage("unknown option " + word);

  const bool haveRequest = ours->count() > 0 || http->count() > 0;
  if (ours->count() > 0 && http->count() > 0) Usage("give --tarnhold or --http, not both");
  o.Protocol = http->count() > 0 ? TProtocol::kHttp : TProtocol::kTarnhold;
  if (ours->count() > 0) {
    o.Header = tarnhold[0];
    o.Word = tarnhold[1];
    o.File = tarnhold[2];
  }
  auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (given("--port")) o.Port = static_cast<int>(Number(port));
  if (given("--connections")) o.Connections = static_cast<int>(Number(connections));
  if (given("--requests")) o.Requests = static_cast<int64_t>(Number(requests));
  if (given("--duration")) o.Duration = Number(duration);
  if (given("--timeout")) o.Timeout = Number(timeout);
  if (given("--threads")) o.Threads = static_cast<int>(Number(threads));
  if (given("--slow")) {
    o.SlowPieces = static_cast<int>(Number(slow[0]));
    o.SlowGapMs = static_cast<int>(Number(slow[1]));
  }
  if (given("--connect-rate")) o.ConnectRate = Number(connectRate);
  if (given("--expect-size")) o.Expect.Size = static_cast<int64_t>(Number(size));
  o.ExpectFirstGiven = first->count() > 0;
  if (!haveRequest) Usage("no request given");
  if (o.Port <= 0 || o.Port > 65535) Usage("no port given");
  if (o.Connections < 1 || o.Threads < 1) Usage("connections and threads must be at least 1");
  if (!o.ExpectFirstGiven)
    o.Expect.FirstLine =
        o.Protocol == TProtocol::kHttp ? "HTTP/1.1 200 OK" : CodeText(TReplyCode::Yes);
  o.Expect.Body = o.Protocol == TProtocol::kTarnhold && IsDownload(o.Word);
  if (o.SlowPieces > 0) {
    // Every connection sends one request, and all of them wait for each
    // other: that only works on one thread.
    o.Threads = 1;
    o.Requests = o.Connections;
  }
  if (o.Threads > o.Connections) o.Threads = o.Connections;
  return o;
}

// A PROXY version 2 header for a TCP client 192.0.2.1:40000 (a documentation
// address), as HAProxy's send-proxy-v2 sends it.
std::string ProxyV2Header(int port) {
  const unsigned char fixed[] = {'\r', '\n', '\r', '\n', 0, '\r', '\n', 'Q', 'U', 'I', 'T', '\n',
                                 0x21, 0x11, 0, 12, 192, 0, 2, 1, 127, 0, 0, 1, 0x9c, 0x40,
                                 static_cast<unsigned char>(port >> 8),
                                 static_cast<unsigned char>(port & 0xff)};
  return std::string(reinterpret_cast<const char*>(fixed), sizeof fixed);
}

std::string RequestBytes(const TOptions& o) {
  const std::string proxy = o.ProxyV2 ? ProxyV2Header(o.Port) : std::string();
  if (o.Protocol == TProtocol::kTarnhold)
    return proxy + o.Header + "\r\n" + o.Word + "\r\n" + o.File + "\r\n";
  return proxy + "GET " + o.Path + " HTTP/1.0\r\nHost: " + o.Host + "\r\nConnection: close\r\n\r\n";
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct TStats {
  int64_t Good = 0;
  int64_t Errors = 0;
  int64_t Unfinished = 0;
  int64_t Bytes = 0;
  std::vector<uint32_t> LatencyUs;  // of the good replies
  std::map<std::string, int64_t> Reasons;
  std::string Value;  // of the first good reply
  int64_t OpenPeak = 0;
  double OpenSeconds = 0;
};

enum class TState { kIdle, kConnecting, kSending, kWaiting, kReading };

struct TConn {
  TFileDescriptor Fd;
  TState State = TState::kIdle;
  size_t SendUpTo = 0;  // bytes of the request that may go out now
  size_t Sent = 0;
  Clock::time_point Start;
  Clock::time_point Deadline;
  std::unique_ptr<TReplyCheck> Check;
};

// One thread's share of the connection slots on its own epoll set.
class TWorker {
 public:
  TWorker(const TOptions& o, int slots, std::atomic<int64_t>& budget, Clock::time_point end)
      : FOpt(o), FConns(slots), FBudget(budget), FEnd(end), FRequest(RequestBytes(o)) {
    for (auto& c : FConns) c.Check = std::make_unique<TReplyCheck>(o.Protocol, o.Expect);
    FBuffer.resize(256 * 1024);
  }

  void Run();
  TStats& Stats() { return FStats; }

 private:
  bool TakeBudget() {
    if (FOpt.Requests <= 0) return true;
    return FBudget.fetch_sub(1) > 0;
  }
  void Open(TConn& c);
  void Fail(TConn& c, const std::string& why);
  void Done(TConn& c);
  void Close(TConn& c);
  void Send(TConn& c);
  void Read(TConn& c);
  void Watch(TConn& c, uint32_t events, int op);
  int64_t OpenCount() const { return FOpen; }
  void RunHold(int ep);

  const TOptions& FOpt;
  std::vector<TConn> FConns;
  std::atomic<int64_t>& FBudget;
  Clock::time_point FEnd;
  std::string FRequest;
  std::vector<char> FBuffer;
  TStats FStats;
  TFileDescriptor FEpoll;
  int64_t FOpen = 0;
  bool FStopping = false;
  sockaddr_in FAddr{};
};

void TWorker::Watch(TConn& c, uint32_t events, int op) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &c;
  epoll_ctl(FEpoll.Get(), op, c.Fd.Get(), &ev);
}

void TWorker::Open(TConn& c) {
  c.Check->Reset();
  c.Sent = 0;
  c.SendUpTo = FOpt.SlowPieces > 0 ? 0 : FRequest.size();
  c.Start = Clock::now();
  c.Deadline = c.Start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(FOpt.Timeout));
  c.Fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!c.Fd) {
    c.State = TState::kIdle;
    ++FStats.Errors;
    ++FStats.Reasons[std::string("socket: ") + std::strerror(errno)];
    return;
  }
  const int one = 1;
  setsockopt(c.Fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ++FOpen;
  FStats.OpenPeak = std::max(FStats.OpenPeak, FOpen);
  const int r = ::connect(c.Fd.Get(), reinterpret_cast<const sockaddr*>(&FAddr), sizeof FAddr);
  if (r < 0 && errno != EINPROGRESS) {
    Fail(c, std::string("connect: ") + std::strerror(errno));
    return;
  }
  c.State = TState::kConnecting;
  Watch(c, EPOLLOUT | EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
}

void TWorker::Close(TConn& c) {
  if (c.Fd) {
    c.Fd.Reset();
    --FOpen;
  }
  c.State = TState::kIdle;
}

void TWorker::Fail(TConn& c, const std::string& why) {
  ++FStats.Errors;
  ++FStats.Reasons[why];
  FStats.Bytes += c.Check->Bytes();
  Close(c);
}

void TWorker::Done(TConn& c) {
  const std::string verdict = c.Check->Finish();
  if (!verdict.empty()) {
    Fail(c, verdict);
    return;
  }
  ++FStats.Good;
  FStats.Bytes += c.Check->Bytes();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.Start);
  FStats.LatencyUs.push_back(static_cast<uint32_t>(std::min<int64_t>(us.count(), UINT32_MAX)));
  if (FStats.Value.empty()) FStats.Value = c.Check->Value();
  Close(c);
}

void TWorker::Send(TConn& c) {
  while (c.Sent < c.SendUpTo) {
    const ssize_t n =
        ::send(c.Fd.Get(), FRequest.data() + c.Sent, c.SendUpTo - c.Sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.Sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      c.State = TState::kSending;
      Watch(c, EPOLLOUT | EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
      return;
    }
    Fail(c, std::string("send: ") + std::strerror(errno));
    return;
  }
  const bool all = c.Sent == FRequest.size();
  const bool wasWriting = c.State == TState::kSending || c.State == TState::kConnecting;
  c.State = all ? TState::kReading : TState::kWaiting;
  if (wasWriting) Watch(c, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
}

void TWorker::Read(TConn& c) {
  for (;;) {
    const ssize_t n = ::recv(c.Fd.Get(), FBuffer.data(), FBuffer.size(), 0);
    if (n > 0) {
      c.Check->Feed(std::string_view(FBuffer.data(), static_cast<size_t>(n)));
      if (static_cast<size_t>(n) < FBuffer.size()) return;  // likely drained; epoll says more
      continue;
    }
    if (n == 0) {
      if (c.State != TState::kReading) {
        Fail(c, "closed before the request was complete");
        return;
      }
      Done(c);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return;
    Fail(c, std::string("recv: ") + std::strerror(errno));
    return;
  }
}

void TWorker::Run() {
  FAddr.sin_family = AF_INET;
  FAddr.sin_port = htons(static_cast<uint16_t>(FOpt.Port));
  if (inet_pton(AF_INET, FOpt.Host.c_str(), &FAddr.sin_addr) != 1) {
    std::fprintf(stderr, "loadgen: %s is not an IPv4 address\n", FOpt.Host.c_str());
    std::exit(2);
  }
  FEpoll.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (FOpt.SlowPieces > 0) {
    RunHold(FEpoll.Get());
  } else {
    for (auto& c : FConns)
      if (TakeBudget()) Open(c);
  }

  std::vector<epoll_event> events(1024);
  Clock::time_point nextSweep = Clock::now();
  while (OpenCount() > 0) {
    const Clock::time_point now = Clock::now();
    if (now >= FEnd) break;
    const int wait = static_cast<int>(std::clamp<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - now).count(), 0, 100));
    const int n = epoll_wait(FEpoll.Get(), events.data(), static_cast<int>(events.size()), wait);
    for (int k = 0; k < n; ++k) {
      TConn& c = *static_cast<TConn*>(events[k].data.ptr);
      if (!c.Fd) continue;
      const uint32_t ev = events[k].events;
      if (c.State == TState::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.Fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          Fail(c, std::string("connect: ") + std::strerror(err));
        } else if (ev & (EPOLLOUT | EPOLLIN)) {
          Send(c);
        }
      } else if (c.State == TState::kSending && (ev & EPOLLOUT)) {
        Send(c);
      }
      if (c.Fd.Valid() && c.State != TState::kConnecting && (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        Read(c);
      else if (c.Fd.Valid() && (ev & (EPOLLHUP | EPOLLERR)))
        Fail(c, "connection broken");
      if (!c.Fd && !FStopping && FOpt.SlowPieces == 0 && Clock::now() < FEnd && TakeBudget())
        Open(c);
    }
    const Clock::time_point after = Clock::now();
    if (after >= nextSweep) {
      nextSweep = after + std::chrono::milliseconds(100);
      for (auto& c : FConns) {
        if (!c.Fd || after < c.Deadline) continue;
        Fail(c, "timed out");
        if (FOpt.SlowPieces == 0 && after < FEnd && TakeBudget()) Open(c);
      }
    }
  }
  // What is still open when the time is up did not finish.
  for (auto& c : FConns) {
    if (!c.Fd) continue;
    ++FStats.Unfinished;
    FStats.Bytes += c.Check->Bytes();
    Close(c);
  }
  FEpoll.Reset();
}

// Opens every connection (all at once, or at the connect rate), waits until
// all are connected, then sends the request in pieces to all of them with a
// pause between pieces. Replies are read by the main loop afterwards (and,
// for a server that answers early, during the pauses).
void TWorker::RunHold(int ep) {
  const Clock::time_point begin = Clock::now();
  size_t opened = 0;
  auto openDue = [&](Clock::time_point now) {
    size_t due = FConns.size();
    if (FOpt.ConnectRate > 0)
      due = std::min(due, static_cast<size_t>(FOpt.ConnectRate * Seconds(now - begin)) + 1);
    while (opened < due) Open(FConns[opened++]);
  };
  std::vector<epoll_event> events(1024);
  auto pump = [&](Clock::time_point until, bool untilConnected) {
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (now >= until || now >= FEnd) return;
      if (untilConnected) {
        openDue(now);
        bool any = opened < FConns.size();
        for (size_t k = 0; k < opened && !any; ++k) any = FConns[k].State == TState::kConnecting;
        if (!any) return;
      }
      const int64_t most = untilConnected && opened < FConns.size() ? 1 : 50;
      const int wait = static_cast<int>(std::clamp<int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count(), 0, most));
      const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), wait);
      for (int k = 0; k < n; ++k) {
        TConn& c = *static_cast<TConn*>(events[k].data.ptr);
        if (!c.Fd) continue;
        const uint32_t ev = events[k].events;
        if (c.State == TState::kConnecting) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(c.Fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0)
            Fail(c, std::string("connect: ") + std::strerror(err));
          else
            Send(c);  // nothing may go yet: moves on to waiting
          continue;
        }
        if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(c);
      }
    }
  };
  const auto forever = Clock::time_point::max();
  pump(forever, true);
  FStats.OpenSeconds = Seconds(Clock::now() - begin);

  const size_t total = FRequest.size();
  const auto pieces = static_cast<size_t>(FOpt.SlowPieces);
  for (size_t p = 1; p <= pieces; ++p) {
    const size_t upTo = p == pieces ? total : total * p / pieces;
    const Clock::time_point now = Clock::now();
    for (auto& c : FConns) {
      if (!c.Fd) continue;
      c.SendUpTo = upTo;
      // The reply time of a held connection counts from its last piece.
      if (p == pieces) c.Start = now;
      Send(c);
    }
    if (p < pieces) pump(Clock::now() + std::chrono::milliseconds(FOpt.SlowGapMs), false);
  }
}

uint32_t Percentile(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto k = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(k, sorted.size() - 1)];
}

void RaiseFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions o = ParseOptions(argc, argv);
  RaiseFileLimit();

  std::atomic<int64_t> budget{o.Requests};
  const Clock::time_point begin = Clock::now();
  const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(o.Duration));

  std::vector<std::unique_ptr<TWorker>> workers;
  for (int t = 0; t < o.Threads; ++t) {
    const int slots = o.Connections / o.Threads + (t < o.Connections % o.Threads ? 1 : 0);
    workers.push_back(std::make_unique<TWorker>(o, slots, budget, end));
  }
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->Run(); });
  for (auto& t : threads) t.join();
  const double seconds = Seconds(Clock::now() - begin);

  TStats all;
  for (auto& w : workers) {
    TStats& s = w->Stats();
    all.Good += s.Good;
    all.Errors += s.Errors;
    all.Unfinished += s.Unfinished;
    all.Bytes += s.Bytes;
    all.LatencyUs.insert(all.LatencyUs.end(), s.LatencyUs.begin(), s.LatencyUs.end());
    for (auto& [why, n] : s.Reasons) all.Reasons[why] += n;
    if (all.Value.empty()) all.Value = s.Value;
    all.OpenPeak += s.OpenPeak;
    all.OpenSeconds = std::max(all.OpenSeconds, s.OpenSeconds);
  }
  std::sort(all.LatencyUs.begin(), all.LatencyUs.end());

  // A run bounded by a count must finish every request; a timed run simply
  // stops, and what is in flight then is neither good nor an error.
  const int64_t failed = all.Errors + (o.Requests > 0 ? all.Unfinished : 0);
  std::printf("requests=%lld\n", static_cast<long long>(all.Good));
  std::printf("errors=%lld\n", static_cast<long long>(failed));
  std::printf("unfinished=%lld\n", static_cast<long long>(all.Unfinished));
  std::printf("seconds=%.3f\n", seconds);
  std::printf("rps=%.1f\n", seconds > 0 ? static_cast<double>(all.Good) / seconds : 0.0);
  std::printf("bytes=%lld\n", static_cast<long long>(all.Bytes));
  std::printf("bytes_per_sec=%.0f\n", seconds > 0 ? static_cast<double>(all.Bytes) / seconds : 0.0);
  std::printf("p50_ms=%.3f\n", Percentile(all.LatencyUs, 0.50) / 1000.0);
  std::printf("p99_ms=%.3f\n", Percentile(all.LatencyUs, 0.99) / 1000.0);
  std::printf("max_ms=%.3f\n", all.LatencyUs.empty() ? 0.0 : all.LatencyUs.back() / 1000.0);
  std::printf("open_peak=%lld\n", static_cast<long long>(all.OpenPeak));
  if (o.SlowPieces > 0) std::printf("open_seconds=%.3f\n", all.OpenSeconds);
  if (!all.Value.empty()) std::printf("value=%s\n", all.Value.c_str());
  for (auto& [why, n] : all.Reasons)
    std::printf("error_reason=%lld %s\n", static_cast<long long>(n), why.c_str());
  return failed == 0 && all.Good > 0 ? 0 : 1;
}
