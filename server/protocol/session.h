// Session (unit umain), the connection session handler: reads the three
// request lines, has them checked (server/request_checks.h), asks for the
// password and waits as the checks say, then hands the request to
// server/requests.h. Runs on the connection's own I/O thread, one coroutine
// per connection.
#pragma once

#include "platform/tcpserver.h"

class TFileServer;

// The listener's execute event: the whole session of one connection.
asio::awaitable<void> RunSession(TFileServer& server, TTcpConnection& connection);
