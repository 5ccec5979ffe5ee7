// Requests (unit umain), what a checked session is dispatched to:
// the information requests (build, size, CRC-32, date, listings, message)
// and the download. Each runs on the session's I/O thread; file work that
// can block goes to the listener's blocking pool.
#pragma once

#include "platform/tcpserver.h"
#include "server/protocol/request_checks.h"

class TFileServer;

// Answers the request of a session whose header, home, password, limit and
// path have passed; false when the word is not one of ours (nothing sent).
asio::awaitable<bool> DispatchRequest(TFileServer& server, TTcpConnection& connection,
                                      const TResolvedRequest& s);
