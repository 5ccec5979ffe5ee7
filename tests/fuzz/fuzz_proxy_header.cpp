// The PROXY header reader: any first bytes a trusted balancer's connection
// could bring. A header it takes lies inside the bytes and reads the same
// without what follows it; a source it reports is an address.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/balancer/proxy_header.h"
#include "server/balancer/trusted_networks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const proxy_header::TResult r = proxy_header::Parse(bytes);
  using proxy_header::TStatus;
  switch (r.Status) {
    case TStatus::Incomplete:
      if (size > proxy_header::kMaxV2Length) std::abort();
      break;
    case TStatus::Invalid:
      if (r.Why == nullptr || *r.Why == '\0') std::abort();
      break;
    case TStatus::Proxied:
    case TStatus::Unknown:
    case TStatus::Local: {
      if (r.Length == 0 || r.Length > size || r.Length > proxy_header::kMaxV2Length) std::abort();
      const proxy_header::TResult alone = proxy_header::Parse(bytes.substr(0, r.Length));
      if (alone.Status != r.Status || alone.Length != r.Length || alone.Source != r.Source ||
          alone.SourcePort != r.SourcePort)
        std::abort();
      if (r.Status == TStatus::Proxied) {
        unsigned char a[16];
        if (inet_pton(AF_INET, r.Source.c_str(), a) != 1 &&
            inet_pton(AF_INET6, r.Source.c_str(), a) != 1)
          std::abort();
      } else if (!r.Source.empty()) {
        std::abort();
      }
      break;
    }
  }
  // The same bytes as a proxyfrom entry: taken or refused, never more.
  if (size < 256) {
    TTrustedNetworks networks;
    if (networks.Add(std::string(bytes)) && networks.Empty()) std::abort();
  }
  return 0;
}
