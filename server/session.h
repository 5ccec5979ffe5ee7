// Main window (unit umain), the connection session handler: reads the three
// request lines, checks header, home, password, limit and path in a fixed
// order, then hands the request to server/requests.h. Runs on the
// connection's own I/O thread, one coroutine per connection.
#pragma once

#include <cstdint>
#include <string>

#include "platform/beneath.h"
#include "platform/filedescriptor.h"
#include "platform/tcpserver.h"

class TFileServer;

// One unit of a header's download limit, held by a download under way. A
// session that ends without completing the download gives it back. It
// holds the header by identity, not by name, so the download counts for
// its header whatever the header is called when it completes.
class TLimitUnit {
 public:
  TLimitUnit() = default;
  TLimitUnit(const TLimitUnit&) = delete;
  TLimitUnit& operator=(const TLimitUnit&) = delete;
  ~TLimitUnit();
  // False when every remaining unit of the header's limit is used or held
  // by other downloads; true (holding nothing) for an unlimited header.
  bool Reserve(const std::string& header);
  // Records the completed download (RegisterAccess), using up the unit.
  void Complete(const std::string& fileName, const std::string& address);

 private:
  uint64_t FHeader = 0;  // 0: no header (nothing to count)
  bool FHeld = false;
};

// What one session knows once its request has been read and checked.
struct TSessionValues {
  std::string PeerIP;
  std::string PeerPort;
  std::string Header;
  std::string Word;
  std::string FileName;  // as requested
  std::string Home;      // the header's home directory, as stored
  std::string Path;      // the requested path, resolved inside the home
  std::string Beneath;   // Path relative to the home
  std::string Name;      // Path's last component; empty when Path names a folder
  std::string Prefix;    // "address:port:header" for log lines
  // The home, through which every file of the request is opened, examined
  // and listed, so that no link leads a client out of it.
  TBeneathRoot Root;
  // The requested file as checked (O_PATH, a regular file); not held for a
  // listing.
  TFileDescriptor File;
  // GETFILE's unit of the header's limit; mutable, as the download that
  // uses it up sees the checked values read-only.
  mutable TLimitUnit Unit;
};

// The listener's execute event: the whole session of one connection.
asio::awaitable<void> FileServer1Execute(TFileServer& server, TTcpConnection& connection);

// Compares a secret in a time that does not depend on where the first
// difference lies.
bool SameSecret(const std::string& a, const std::string& b);
