/*
 * Answers one HTTP request per connection from a private Asio loop run by a single thread. Start
 * parses the address, binds the listener, queues the Accept coroutine and then launches the
 * thread. Accept spawns a Serve coroutine for each admitted connection, which reads the request
 * head, picks a reply and writes it, both under a deadline. What the coroutines change sits in
 * TState and is touched only on the loop's thread, so it needs no lock. Stop ends the loop and
 * joins the thread before that state is freed.
 */
#include "server/metrics/metrics_endpoint.h"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <string_view>
#include <thread>

#include "server/metrics/exposition.h"
#include "server/metrics/server_metrics.h"

namespace metrics {

// The outputs are written only on success, so a refused text leaves the caller's address and port
// as they were.
bool ParseMetricsAddress(const std::string& text, std::string& address, uint16_t& port,
                         std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  std::string host = "127.0.0.1";
  std::string portText = text;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The size check comes before the index, so a text that ends at the bracket, such as "[::1]",
    // is refused without reading past its end.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail("\"" + text + "\" is not [ADDR:]PORT (an IPv6 address goes in brackets)");
    host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    // The split is at the last colon, so a bare "::1:9464" gives the host "::1", whose own colons
    // then get it refused.
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (host.find(':') != std::string::npos)
      return fail("\"" + text + "\" is not [ADDR:]PORT (an IPv6 address goes in brackets)");
  }
  if (host.empty()) return fail("\"" + text + "\" names no address before its ':'");
  // The order matters: at most five characters, all digits, means std::stoi can neither throw nor
  // overflow. "70000" passes those tests and falls to the range check.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) > 65535)
    return fail("\"" + text + "\" has no port from 0 to 65535");
  address = host;
  port = static_cast<uint16_t>(std::stoi(portText));
  return true;
}

namespace {

// A response's status line and header fields; its body goes after them in
// the same write.
std::string Head(std::string_view status, std::string_view contentType, size_t bodySize) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += contentType;
  out += "\r\nContent-Length: " + std::to_string(bodySize);
  out += "\r\nConnection: close\r\n\r\n";
  return out;
}

// Whether a whole request head asks for the exposition; anything else is
// answered with a 404.
bool AsksForMetrics(std::string_view head) {
  // A find that fails gives npos, which substr takes as "to the end", so a line lacking a
  // separator is kept whole here and in the cuts below.
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const size_t space = line.find(' ');
  const std::string_view method = line.substr(0, space);
  std::string_view target =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  // The query is dropped before comparing: "/metrics?x=1" matches as "/metrics".
  target = target.substr(0, target.find('?'));
  return method == "GET" && target == "/metrics";
}

}  // namespace

struct TMetricsEndpoint::TState {
  // Declared first because the acceptor is built on it: members are destroyed in reverse order, so
  // the loop outlives the acceptor.
  asio::io_context Loop{1};
  asio::ip::tcp::acceptor Acceptor{Loop};
  std::thread Thread;
  std::chrono::milliseconds Timeout{10000};
  std::atomic<size_t> Connections{0};
  std::string Endpoint;
  uint16_t Port = 0;
  // The last exposition's buffer, kept with its room for the next scrape:
  // an exposition of many headers is a megabyte or more, and a fresh one
  // each time costs its allocation and the first touch of every page. A
  // scrape that finds it taken (another one still being written) makes
  // its own. Only the loop's thread touches it.
  std::string Spare;

  // Closes the socket's waits once the deadline passes. The handler holds
  // what it touches, as it may run after the session has ended.
  static void Arm(asio::steady_timer& deadline, std::chrono::milliseconds after,
                  const std::shared_ptr<asio::ip::tcp::socket>& socket,
                  const std::shared_ptr<bool>& timedOut) {
    // Setting a new expiry cancels a wait still pending, whose handler then gets an error and
    // returns. That lets Serve call Arm again to replace the read deadline with one for the write.
    deadline.expires_after(after);
    deadline.async_wait([socket, timedOut](const std::error_code& ec) {
      if (ec) return;
      *timedOut = true;
      std::error_code ignored;
      // Cancelling ends the pending read or write but leaves the socket open, so Serve can still
      // send the 408.
      socket->cancel(ignored);
    });
  }

  asio::awaitable<void> Serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
    asio::steady_timer deadline(Loop);
    auto timedOut = std::make_shared<bool>(false);
    Arm(deadline, Timeout, socket, timedOut);
    // The cap bounds a request's memory: when the buffer fills with no blank line found, the read
    // ends with not_found, which becomes the 431 below.
    asio::streambuf in(kMaxRequestBytes);
    std::error_code ec;
    co_await asio::async_read_until(*socket, in, "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    std::string head, body;
    if (!ec) {
      const auto data = in.data();
      if (AsksForMetrics(std::string(asio::buffers_begin(data), asio::buffers_end(data)))) {
        body = Scrape(std::move(Spare));
        head = Head("200 OK", kExpositionContentType, body.size());
      } else {
        body = "Not found: try /metrics\n";
        head = Head("404 Not Found", "text/plain; charset=utf-8", body.size());
      }
    } else if (ec == asio::error::not_found) {
      body = "The request is larger than " + std::to_string(kMaxRequestBytes) + " bytes\n";
      head = Head("431 Request Header Fields Too Large", "text/plain; charset=utf-8", body.size());
    } else if (*timedOut) {
      body = "The request did not arrive in time\n";
      head = Head("408 Request Timeout", "text/plain; charset=utf-8", body.size());
    }
    // The head stays empty when the read failed for another reason, such as the client closing
    // early; nothing is written then.
    if (!head.empty()) {
      // The answer goes under a fresh deadline: a client that takes nothing
      // holds it no longer than one that sends nothing.
      Arm(deadline, Timeout, socket, timedOut);
      // These buffers only point into head and body, so both must stay unchanged until the write
      // has finished.
      const std::array<asio::const_buffer, 2> reply = {asio::buffer(head), asio::buffer(body)};
      co_await asio::async_write(*socket, reply, asio::redirect_error(asio::use_awaitable, ec));
    }
    // Only after the write may the body be given away. The larger buffer wins, so a short 404 text
    // does not replace the room of a big exposition.
    if (body.capacity() > Spare.capacity()) Spare = std::move(body);
    deadline.cancel();
    socket->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket->close(ec);
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      std::error_code ec;
      asio::ip::tcp::socket socket =
          co_await Acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // Only a cancelled accept or a closed acceptor ends the loop; after other errors it goes on
      // accepting.
      if (ec == asio::error::operation_aborted || !Acceptor.is_open()) co_return;
      if (ec) continue;
      if (Connections.load() >= kMaxConnections) {
        socket.close(ec);
        continue;
      }
      // Counted before the session is spawned and taken back in its completion handler, which also
      // runs when Serve ends by an exception, so the slot is returned either way.
      ++Connections;
      asio::co_spawn(Loop, Serve(std::make_shared<asio::ip::tcp::socket>(std::move(socket))),
                     [this](std::exception_ptr) { --Connections; });
    }
  }
};

TMetricsEndpoint::TMetricsEndpoint() = default;

TMetricsEndpoint::~TMetricsEndpoint() {
  Stop();
}

bool TMetricsEndpoint::Start(const std::string& where, std::string* error) {
  // A running listener is stopped first, even if the new address then proves bad; after a failed
  // Start the endpoint is inactive.
  Stop();
  std::string host;
  uint16_t port = 0;
  if (!ParseMetricsAddress(where, host, port, error)) return false;
  auto state = std::make_unique<TState>();
  state->Timeout = RequestTimeout;
  std::error_code ec;
  asio::ip::tcp::resolver resolver(state->Loop);
  // The port is already a number, so no service name is looked up. Only the first address found is
  // used.
  const auto found =
      resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
  if (ec || found.empty()) {
    if (error != nullptr) *error = "cannot resolve " + host + " (" + ec.message() + ")";
    return false;
  }
  const asio::ip::tcp::endpoint endpoint = found.begin()->endpoint();
  auto& acceptor = state->Acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot listen on " + where + " (" + ec.message() + ")";
    return false;
  }
  // Asked of the socket rather than taken from the text, since port 0 makes the system choose one.
  const asio::ip::tcp::endpoint bound = acceptor.local_endpoint(ec);
  state->Port = bound.port();
  const std::string shown = bound.address().to_string();
  state->Endpoint =
      (bound.address().is_v6() ? "[" + shown + "]" : shown) + ":" + std::to_string(state->Port);
  // Queued before the thread starts, because run() returns at once when the loop has no work.
  asio::co_spawn(state->Loop, state->Accept(), asio::detached);
  // The state stays at its heap address when the unique_ptr is moved into FState, so the thread's
  // raw pointer holds until Stop has joined it.
  TState* s = state.get();
  state->Thread = std::thread([s] { s->Loop.run(); });
  FState = std::move(state);
  return true;
}

void TMetricsEndpoint::Stop() {
  if (!FState) return;
  // The order is fixed: stop makes run() return, join waits for a handler still running, and only
  // then can the state be freed. Sessions still waiting are dropped without an answer.
  FState->Loop.stop();
  if (FState->Thread.joinable()) FState->Thread.join();
  FState.reset();
}

bool TMetricsEndpoint::Active() const {
  return FState != nullptr;
}

std::string TMetricsEndpoint::LocalEndpoint() const {
  return FState ? FState->Endpoint : std::string();
}

uint16_t TMetricsEndpoint::Port() const {
  return FState ? FState->Port : 0;
}

}  // namespace metrics
