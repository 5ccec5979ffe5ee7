/*
 * Judges the first bytes of a connection for the listener: pass them on untouched, wait for more,
 * take a header off, or drop the connection. The address is checked before any parsing, so bytes
 * from other peers are never read as a header. The only state kept across connections is an atomic
 * count of refusals.
 */
#include "server/balancer/proxy_gate.h"

#include <atomic>
#include <string>
#include <utility>

#include "platform/tcpconnection.h"
#include "server/balancer/proxy_header.h"
#include "server/state/log_queue.h"

namespace {

std::atomic<uint64_t> Refused{0};

}  // namespace

TTcpServer::TPreambleHandler ProxyHeaderGate(std::shared_ptr<const TTrustedNetworks> trusted) {
  using TStep = TTcpServer::TPreambleStep;
  using TKind = TStep::TKind;
  return [trusted = std::move(trusted)](TTcpConnection& c, std::string_view in,
                                        bool ended) -> TStep {
    if (!trusted->Contains(c.PeerIP())) return {TKind::Pass, 0};
    // A stopping server, or a balancer's plain connect-and-close check.
    if (c.Closed() || (ended && in.empty())) return {TKind::Drop, 0};
    const proxy_header::TResult header = proxy_header::Parse(in);
    const char* why = header.Why;
    switch (header.Status) {
      case proxy_header::TStatus::Incomplete:
        // Nothing is remembered between calls: Parse starts again at the first byte, so `in` has
        // to hold everything received so far.
        if (!ended) return {TKind::More, 0};
        why = "the connection ended inside the header";
        break;
      case proxy_header::TStatus::Invalid:
        break;
      case proxy_header::TStatus::Local:
        return {TKind::Drop, 0};
      case proxy_header::TStatus::Unknown:
        return {TKind::Take, header.Length};
      case proxy_header::TStatus::Proxied:
        c.SetPeer(header.Source, header.SourcePort);
        return {TKind::Take, header.Length};
    }
    // Reached only by the two cases that break, with `why` set.
    ++Refused;
    AddLog(c.PeerIP() + ":" + std::to_string(c.PeerPort()) +
               "> Connection closed: no valid PROXY header (" + why + ")",
           TLogLevel::Warning);
    return {TKind::Drop, 0};
  };
}

uint64_t RefusedProxyHeaders() {
  return Refused.load();
}
