// Metrics: the HTTP/1.1 listener a Prometheus server scrapes. It answers
// "GET /metrics" with the exposition of server/metrics/server_metrics.h and
// 404 to anything else, one request per connection. It runs on an Asio
// loop of its own, never on the protocol's port or loops, so a scrape
// costs the file server's loops nothing but one short pass over its header
// table (see Scrape) and the processor time of the loop's own thread.
//
// A request may be no larger than kMaxRequestBytes and must arrive within
// RequestTimeout; past either its connection is answered and closed. At
// most kMaxConnections are served at once; more are closed at once, so a
// flood of slow clients holds neither memory nor the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace metrics {

// "[ADDR:]PORT" split into an address and a port: a port alone means the
// loopback address 127.0.0.1; an IPv6 address goes in brackets
// ("[::1]:9464"). False, with why in `error`, when it is not that form.
bool ParseMetricsAddress(const std::string& text, std::string& address, uint16_t& port,
                         std::string* error = nullptr);

class TMetricsEndpoint {
 public:
  static constexpr size_t kMaxRequestBytes = 8192;
  static constexpr size_t kMaxConnections = 64;

  TMetricsEndpoint();
  ~TMetricsEndpoint();
  TMetricsEndpoint(const TMetricsEndpoint&) = delete;
  TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

  // How long a request may take to arrive, taken at Start.
  std::chrono::milliseconds RequestTimeout{10000};

  // Listens on "[ADDR:]PORT" (port 0 picks a free one). False, with why in
  // `error`, when the text is not that form or the address cannot be bound.
  bool Start(const std::string& where, std::string* error = nullptr);
  // Closes the listener and every connection; waits for the loop's thread.
  void Stop();
  bool Active() const;
  // "127.0.0.1:9464" or "[::1]:9464" while active.
  std::string LocalEndpoint() const;
  uint16_t Port() const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace metrics
