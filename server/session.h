// Main window (unit umain), the connection session handler: reads the three
// request lines, checks header, home, password, limit and path in a fixed
// order, then hands the request to server/requests.h. Runs on the
// connection's own I/O thread, one coroutine per connection.
#pragma once

#include <string>

#include "platform/tcpserver.h"

class TFileServer;

// What one session knows once its request has been read and checked.
struct TSessionValues {
  std::string PeerIP;
  std::string PeerPort;
  std::string Header;
  std::string Word;
  std::string FileName;  // as requested
  std::string Home;      // the header's home directory, as stored
  std::string Path;      // the requested path, resolved inside the home
  std::string Name;      // Path's last component; empty when Path names a folder
  std::string Prefix;    // "address:port:header" for log lines
};

// The listener's execute event: the whole session of one connection.
asio::awaitable<void> FileServer1Execute(TFileServer& server, TTcpConnection& connection);

// Compares a secret in a time that does not depend on where the first
// difference lies.
bool SameSecret(const std::string& a, const std::string& b);
