/*
 * Keeps a list of networks in binary form and tells whether an address lies in one of them. Add
 * and Contains both turn IPv4-mapped IPv6 into plain IPv4, so the same client matches however its
 * address is written. A match needs the same family and equal leading bits; an empty list matches
 * nothing.
 */
#include "server/balancer/trusted_networks.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// An address in binary; false when `text` is none.
bool ParseAddress(const std::string& text, bool& v4, std::array<uint8_t, 16>& bytes) {
  bytes.fill(0);
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    v4 = true;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return false;
  v4 = false;
  return true;
}

// Whether the first `bits` bits of `a` and `b` agree.
bool SamePrefix(const uint8_t* a, const uint8_t* b, unsigned bits) {
  // For 12 bits, one whole byte is compared and then the top four bits of the next, with mask
  // 0xf0. Zero bits compare nothing, so a /0 network matches every address of its family.
  const unsigned whole = bits / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  const unsigned rest = bits % 8;
  // Needed for full-length prefixes too: with 128 bits `whole` is 16, one past the end of the
  // array.
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool TTrustedNetworks::Add(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "\"" + text + "\" " + why;
    return false;
  };
  std::string address = text;
  std::string bits;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    address = text.substr(0, slash);
    bits = text.substr(slash + 1);
  }
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  TNetwork n;
  if (address.empty() || !ParseAddress(address, n.V4, n.Bytes))
    return fail("is not an IPv4 or IPv6 address or network (ADDRESS[/BITS])");
  const unsigned max = n.V4 ? 32 : 128;
  n.Bits = max;
  if (slash != std::string::npos) {
    // At most three digits, so stoi can neither throw nor overflow.
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
      return fail("has no prefix length after '/'");
    n.Bits = static_cast<unsigned>(std::stoi(bits));
    if (n.Bits > max) return fail("has a prefix length above " + std::to_string(max));
  }
  if (!n.V4 && n.Bits >= 96 && std::memcmp(n.Bytes.data(), kMappedPrefix, 12) == 0) {
    // The listener shows IPv4 peers of an IPv6 socket dotted.
    std::memmove(n.Bytes.data(), n.Bytes.data() + 12, 4);
    std::memset(n.Bytes.data() + 4, 0, 12);
    n.V4 = true;
    n.Bits -= 96;
  }
  FNetworks.push_back(n);
  return true;
}

// Entries before the bad one stay added.
bool TTrustedNetworks::AddAll(const std::vector<std::string>& texts, std::string* error) {
  for (const std::string& t : texts)
    if (!Add(t, error)) return false;
  return true;
}

bool TTrustedNetworks::Contains(const std::string& address) const {
  if (FNetworks.empty()) return false;
  bool v4 = false;
  std::array<uint8_t, 16> bytes;
  if (!ParseAddress(address, v4, bytes)) return false;
  if (!v4 && std::memcmp(bytes.data(), kMappedPrefix, 12) == 0) {
    std::memmove(bytes.data(), bytes.data() + 12, 4);
    v4 = true;
  }
  for (const TNetwork& n : FNetworks)
    if (n.V4 == v4 && SamePrefix(n.Bytes.data(), bytes.data(), n.Bits)) return true;
  return false;
}
