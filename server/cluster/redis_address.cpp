#include "server/cluster/redis_address.h"

#include <cstdint>

#include "platform/text.h"

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; false for a '%' without two hexadecimal digits after it.
bool PercentDecoded(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

constexpr const char* kForm = "redis://[[user]:password@]host[:port][/db]";

}  // namespace

std::string TRedisAddress::Shown() const {
  std::string out = "redis://";
  if (!User.empty() || !Password.empty()) {
    out += User;
    if (!Password.empty()) out += ":***";
    out += "@";
  }
  out += Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  out += ":" + std::to_string(Port) + "/" + std::to_string(Db);
  return out;
}

bool ParseRedisUrl(const std::string& url, TRedisAddress& address, std::string* error) {
  const std::string shown = MaskedRedisUrl(url);
  const auto bad = [&](const std::string& why) { return Fail(error, shown + ": " + why); };
  if (url.empty()) return Fail(error, "the cluster URL is empty (" + std::string(kForm) + ")");
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return bad(std::string("is not a URL of the form ") + kForm);
  const std::string name = Lower(url.substr(0, scheme));
  if (name == "rediss")
    return bad("TLS (rediss://) is not supported; use redis:// on a trusted network");
  if (name == "unix") return bad("a Unix socket is not supported; give host and port");
  if (name != "redis") return bad("the scheme must be redis:// (" + std::string(kForm) + ")");
  std::string rest = url.substr(scheme + 3);

  TRedisAddress a;
  // The last '@' ends the user part, so a password may hold '@' and '/'
  // even when they are not percent-encoded.
  if (const size_t at = rest.rfind('@'); at != std::string::npos) {
    const std::string userInfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = userInfo.find(':');
    if (!PercentDecoded(userInfo.substr(0, colon), a.User))
      return bad("the user name has a '%' that is not followed by two hexadecimal digits");
    if (colon != std::string::npos && !PercentDecoded(userInfo.substr(colon + 1), a.Password))
      return bad("the password has a '%' that is not followed by two hexadecimal digits");
    if (colon != std::string::npos && a.Password.empty())
      return bad("the password after ':' is empty");
  }
  if (rest.find_first_of("?#") != std::string::npos)
    return bad("options after '?' or '#' are not supported");
  const size_t slash = rest.find('/');
  const std::string hostPort = rest.substr(0, slash);
  std::string portText;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos) return bad("the IPv6 address lacks its closing ']'");
    a.Host = hostPort.substr(1, close - 1);
    const std::string after = hostPort.substr(close + 1);
    if (!after.empty() && after.front() != ':') return bad("unexpected text after the ']'");
    if (!after.empty()) portText = after.substr(1);
    if (!after.empty() && portText.empty()) return bad("the port after ':' is empty");
  } else {
    const size_t colon = hostPort.find(':');
    a.Host = hostPort.substr(0, colon);
    if (colon != std::string::npos) {
      portText = hostPort.substr(colon + 1);
      if (portText.find(':') != std::string::npos)
        return bad("an IPv6 address goes in brackets ([::1]:6379)");
      if (portText.empty()) return bad("the port after ':' is empty");
    }
  }
  if (a.Host.empty()) return bad("names no host");
  uint64_t n = 0;
  if (!portText.empty()) {
    if (!ParseDigits(portText, 65535, n) || n == 0)
      return bad("the port is not a number from 1 to 65535");
    a.Port = static_cast<uint16_t>(n);
  }
  if (slash != std::string::npos) {
    const std::string db = rest.substr(slash + 1);
    if (!db.empty()) {
      if (!ParseDigits(db, INT32_MAX, n))
        return bad("the database after '/' is not a number (0, 1, ...)");
      a.Db = static_cast<int32_t>(n);
    }
  }
  address = std::move(a);
  return true;
}

std::string MaskedRedisUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = url.rfind('@');
  if (at == std::string::npos || at < from) return url;
  const size_t colon = url.find(':', from);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + ":***" + url.substr(at);
}
