#include "server/balancer/proxy_header.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text.h"

namespace proxy_header {

namespace {

constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr size_t kV2Fixed = 16;  // signature, version and command, family, length

TResult Invalid(const char* why) {
  TResult r;
  r.Status = TStatus::Invalid;
  r.Why = why;
  return r;
}

// True when the shorter of `bytes` and `whole` is a prefix of the other.
bool Begins(std::string_view bytes, std::string_view whole) {
  const size_t n = std::min(bytes.size(), whole.size());
  return bytes.substr(0, n) == whole.substr(0, n);
}

// Text of a source address; an IPv4 client seen through IPv6 is written
// dotted, as the listener writes its own peers.
std::string IPv4Text(const unsigned char* a) {
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, a, text, sizeof text) ? std::string(text) : std::string();
}

std::string IPv6Text(const unsigned char* a) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a, kMapped, sizeof kMapped) == 0) return IPv4Text(a + 12);
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, a, text, sizeof text) ? std::string(text) : std::string();
}

// A decimal port: digits only, no leading zero, at most 65535.
bool ParsePort(std::string_view text, uint16_t& port) {
  uint64_t v = 0;
  if ((text.size() > 1 && text[0] == '0') || !ParseDigits(text, 65535, v)) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// Splits `line` at single blanks into exactly `count` words; false for
// empty words or another count.
bool SplitWords(std::string_view line, std::string_view* words, size_t count) {
  size_t n = 0;
  for (;;) {
    const size_t blank = line.find(' ');
    if (n == count) return false;
    words[n++] = line.substr(0, blank);
    if (words[n - 1].empty()) return false;
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return n == count;
}

TResult ParseV1(std::string_view bytes) {
  const size_t lf = bytes.substr(0, kMaxV1Length).find('\n');
  if (lf == std::string_view::npos) {
    if (bytes.size() >= kMaxV1Length) return Invalid("version 1 header longer than 107 bytes");
    // A CR can only end the line.
    const size_t cr = bytes.find('\r');
    if (cr != std::string_view::npos && cr + 1 < bytes.size())
      return Invalid("version 1 header not ended by CR LF");
    return TResult{};
  }
  if (lf == 0 || bytes[lf - 1] != '\r') return Invalid("version 1 header not ended by CR LF");
  const std::string_view line = bytes.substr(kV1Prefix.size(), lf - 1 - kV1Prefix.size());
  if (line.find('\r') != std::string_view::npos)
    return Invalid("version 1 header not ended by CR LF");

  TResult r;
  r.Length = lf + 1;
  // UNKNOWN may be followed by anything; the receiver ignores it.
  if (line == "UNKNOWN" || line.starts_with("UNKNOWN ")) {
    r.Status = TStatus::Unknown;
    return r;
  }
  std::array<std::string_view, 5> w;
  if (!SplitWords(line, w.data(), w.size())) return Invalid("version 1 header malformed");
  const bool v4 = w[0] == "TCP4";
  if (!v4 && w[0] != "TCP6") return Invalid("version 1 header with an unknown protocol");
  unsigned char source[16];
  unsigned char dest[16];
  const int family = v4 ? AF_INET : AF_INET6;
  // inet_pton wants terminated text; the words are short.
  const std::string src(w[1]);
  const std::string dst(w[2]);
  if (inet_pton(family, src.c_str(), source) != 1 || inet_pton(family, dst.c_str(), dest) != 1)
    return Invalid("version 1 header with a bad address");
  uint16_t destPort = 0;
  if (!ParsePort(w[3], r.SourcePort) || !ParsePort(w[4], destPort))
    return Invalid("version 1 header with a bad port");
  r.Source = v4 ? IPv4Text(source) : IPv6Text(source);
  r.Status = TStatus::Proxied;
  return r;
}

TResult ParseV2(std::string_view bytes) {
  if (bytes.size() <= kV2Signature.size()) return TResult{};
  const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned version = byte(12) >> 4;
  const unsigned command = byte(12) & 0x0f;
  if (version != 2) return Invalid("version 2 signature with another version");
  if (command > 1) return Invalid("version 2 header with an unknown command");
  if (bytes.size() < kV2Fixed) return TResult{};
  const unsigned family = byte(13) >> 4;
  const unsigned transport = byte(13) & 0x0f;
  const size_t length = (size_t{byte(14)} << 8) | byte(15);
  if (kV2Fixed + length > kMaxV2Length) return Invalid("version 2 header too long");
  if (bytes.size() < kV2Fixed + length) return TResult{};

  TResult r;
  r.Length = kV2Fixed + length;
  // LOCAL: the balancer speaks for itself; what follows the length is
  // ignored, as the protocol says.
  if (command == 0) {
    r.Status = TStatus::Local;
    return r;
  }
  size_t addresses = 0;
  switch (family) {
    case 0:  // UNSPEC
      break;
    case 1:  // INET
      addresses = 12;
      break;
    case 2:  // INET6
      addresses = 36;
      break;
    case 3:  // UNIX
      addresses = 216;
      break;
    default:
      return Invalid("version 2 header with an unknown address family");
  }
  if (transport > 2) return Invalid("version 2 header with an unknown transport");
  if ((family == 1 || family == 2) && transport != 1)
    return Invalid("version 2 header for a connection that is not TCP");
  if (length < addresses) return Invalid("version 2 header shorter than its addresses");

  // The extensions (type, 16-bit length, value) are skipped, but they must
  // fill the rest exactly.
  size_t at = kV2Fixed + addresses;
  while (at < r.Length) {
    if (r.Length - at < 3) return Invalid("version 2 header with a bad extension length");
    const size_t tlv = (size_t{byte(at + 1)} << 8) | byte(at + 2);
    if (r.Length - at - 3 < tlv) return Invalid("version 2 header with a bad extension length");
    at += 3 + tlv;
  }

  const auto* block = reinterpret_cast<const unsigned char*>(bytes.data()) + kV2Fixed;
  if (family == 1) {
    r.Source = IPv4Text(block);
    r.SourcePort = static_cast<uint16_t>((block[8] << 8) | block[9]);
  } else if (family == 2) {
    r.Source = IPv6Text(block);
    r.SourcePort = static_cast<uint16_t>((block[32] << 8) | block[33]);
  } else {
    r.Status = TStatus::Unknown;
    return r;
  }
  r.Status = TStatus::Proxied;
  return r;
}

}  // namespace

TResult Parse(std::string_view bytes) {
  if (bytes.empty()) return TResult{};
  if (bytes[0] == 'P')
    return Begins(bytes, kV1Prefix) ? ParseV1(bytes) : Invalid("no PROXY header");
  if (Begins(bytes, kV2Signature)) return ParseV2(bytes);
  return Invalid("no PROXY header");
}

}  // namespace proxy_header
