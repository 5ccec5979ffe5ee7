// Behind a load balancer: the addresses and networks whose connections
// begin with a PROXY header (setting "proxyfrom", option --proxy-from).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TTrustedNetworks {
 public:
  // Adds an address ("10.0.0.7", "::1", "[fd00::1]") or a network in CIDR
  // form ("10.0.0.0/8", "fd00::/8"; host bits are ignored). IPv4 networks
  // written as IPv4-mapped IPv6 count as IPv4. False, with the reason in
  // `error`, for anything else (host names included: trust is given to
  // addresses, never to what a name resolves to).
  bool Add(const std::string& text, std::string* error = nullptr);
  // Adds every entry; stops at the first bad one.
  bool AddAll(const std::vector<std::string>& texts, std::string* error = nullptr);
  // Whether the address (as the listener writes a peer: dotted IPv4, or
  // IPv6 text) lies in one of the networks.
  bool Contains(const std::string& address) const;
  bool Empty() const { return FNetworks.empty(); }

 private:
  struct TNetwork {
    bool V4 = false;
    std::array<uint8_t, 16> Bytes{};  // IPv4 in the first four
    unsigned Bits = 0;
  };
  std::vector<TNetwork> FNetworks;
};
