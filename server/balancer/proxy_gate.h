// Behind a load balancer: the listener's side of the PROXY header. From a
// trusted address a connection must begin with a header, whose client
// address then stands for the peer everywhere (log lines, last address,
// transfer list, password slowing); from any other address nothing changes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/tcpserver.h"
#include "server/balancer/trusted_networks.h"

// The preamble handler for the listener (TTcpServer::OnPreamble):
// - from an untrusted address: the bytes are the request, as ever;
// - a valid header: the peer becomes the header's source, the request
//   follows the header (v1 UNKNOWN and v2 without addresses keep the peer);
// - a v2 LOCAL header (a health check) or a connection closed before its
//   first byte: closed without a session or a log line;
// - anything else (no header, a malformed or incomplete one, a time-out):
//   closed with nothing sent, one log line, counted in RefusedProxyHeaders.
TTcpServer::TPreambleHandler ProxyHeaderGate(std::shared_ptr<const TTrustedNetworks> trusted);

// Connections from trusted addresses closed for want of a valid header,
// since the process started.
uint64_t RefusedProxyHeaders();
