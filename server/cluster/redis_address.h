// Cluster: where the replicas' Redis is, read from a redis:// URL
// (`cluster=`, `--cluster`), and how it is shown: always without its
// password.
//
// Plain functions over text; any thread.
#pragma once

#include <cstdint>
#include <string>

struct TRedisAddress {
  std::string User;      // empty: the default user (AUTH with the password alone)
  std::string Password;  // empty: no AUTH
  std::string Host;      // a name or an address; an IPv6 address without its brackets
  uint16_t Port = 6379;
  int32_t Db = 0;

  // "redis://user:***@host:port/db": what logs, status and errors show.
  std::string Shown() const;
};

// Reads redis://[[user]:password@]host[:port][/db]. User and password may
// be percent-encoded (a password holding '@', ':' or '/' must be); an IPv6
// host goes in brackets. False, with why in `error` in words an operator
// can act on and without the password, for anything else.
bool ParseRedisUrl(const std::string& url, TRedisAddress& address, std::string* error = nullptr);

// The URL with its password masked, for a message about a URL that may not
// even parse: everything between "//" and the last '@' after the first ':'
// is hidden.
std::string MaskedRedisUrl(const std::string& url);
