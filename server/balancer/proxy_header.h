// Behind a load balancer: the PROXY protocol header (versions 1 and 2) a
// balancer sends before the client's own bytes, read from a connection's
// first bytes. A plain function over bytes, so it can be tested and fuzzed
// without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace proxy_header {

// The longest header taken. Version 1 is at most 107 bytes by its own rule;
// version 2 may carry up to 64 KiB of extensions, but balancers send a few
// dozen bytes, and a waiting connection must not hold more than a request
// line would.
inline constexpr size_t kMaxV1Length = 107;
inline constexpr size_t kMaxV2Length = 16 + 2048;

enum class TStatus {
  Incomplete,  // the bytes so far begin a header; more are needed
  Invalid,     // no valid header begins here (Why says what is wrong)
  Proxied,     // a header with the client's address (Source, SourcePort)
  Unknown,     // a valid header without a usable address (v1 UNKNOWN, v2
               // UNSPEC or UNIX): the connection's own address stands
  Local,       // version 2 LOCAL: the balancer's own connection (a health check)
};

struct TResult {
  TStatus Status = TStatus::Incomplete;
  size_t Length = 0;       // bytes of the header (Proxied, Unknown, Local)
  std::string Source;      // dotted IPv4 (also for an IPv4-mapped IPv6) or IPv6 text
  uint16_t SourcePort = 0;
  const char* Why = "";    // Invalid: a short reason for the log
};

// Reads the header at the start of `bytes`; what follows it (the request)
// is left alone.
TResult Parse(std::string_view bytes);

}  // namespace proxy_header
