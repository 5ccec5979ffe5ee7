// Control requests (unit umain): what a
// running server answers on its control socket (server/control_channel.h),
// and the command line's side of each exchange.
//
// Header commands change the live table with the window's texts and log
// lines, and the server saves the header list at once. Files named on the
// command line (export, import) are read and written by the command itself,
// with its user's rights and in its own view of the file system: a server
// under systemd sees neither the operator's /tmp nor, for writing, the home
// folders. Only the table travels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/control/control_channel.h"
#include "server/control/header_request.h"
#include "server/state/header_table.h"

// What a header command did on the running server.
struct TRemoteOutcome {
  bool Done = false;
  std::string Line;       // the window's line (also in the server's log)
  std::string Why;        // a reason the line leaves out; may be empty
  std::string SaveError;  // the header list could not be saved; the change is live
};

TControlResult RemoteHeaderRequest(const std::string& folder, const THeaderRequest& request,
                                   TRemoteOutcome& outcome, std::string* error);
// The header list's rows (HeaderRows) of the running server.
TControlResult RemoteHeaderRows(const std::string& folder, std::vector<THeaderRow>& rows,
                                std::string* error);
// The running server's whole table (passwords included, as an export).
TControlResult RemoteSnapshot(const std::string& folder, std::vector<TFileHeaderData>& table,
                              std::string* error);
// Writes the running server's table into `file` (as the window's Export
// All does) and has the server log the outcome.
TControlResult RemoteExport(const std::string& folder, const std::string& file,
                            TRemoteOutcome& outcome, std::string* error);
// Reads `file` (as the window's Import All does) and, when the whole file
// was read, replaces the running server's table with it; the server logs
// the outcome either way.
TControlResult RemoteImport(const std::string& folder, const std::string& file,
                            TRemoteOutcome& outcome, std::string* error);

struct TServerStatus {
  std::string Version;  // "r1.2.3 (build 4)"
  int64_t Pid = 0;
  std::string Folder;
  bool Listening = false;
  std::vector<std::string> Endpoints;  // "0.0.0.0:4995", "[::]:4995"
  std::string Started;                 // when the server process started, as the log shows times
  int64_t UptimeSeconds = 0;
  int64_t Clients = 0;                 // connections open now
  int64_t Connections = 0;             // accepted since the server started
  std::vector<std::string> Transfers;  // one line per running download
  // A cluster replica's Redis (without its password) and how it stands;
  // empty without a cluster.
  std::string Cluster;
};

TControlResult RemoteStatus(const std::string& folder, TServerStatus& status, std::string* error);

// What the answers need of the running server, which owns the control
// socket (server/app/application.h): its status, and the header list saved
// once a command has changed the table.
class TControlledServer {
 public:
  virtual ~TControlledServer() = default;
  virtual TServerStatus Status() = 0;
  // False, with the reason, when the header list could not be saved.
  virtual bool SaveHeadersNow(std::string* error) = 0;
  // `tarnhold cluster seed` on a cluster replica: its live table becomes
  // the shared one. The line for the operator in `line` either way.
  enum class TSeed { Seeded, Refused, NoCluster };
  virtual TSeed SeedCluster(bool /*force*/, std::string* line) {
    if (line) *line = "this server is no cluster replica";
    return TSeed::NoCluster;
  }
};

// Asks the running server on `folder` to seed its cluster from its table.
// Done with `seed` set to what it did.
TControlResult RemoteClusterSeed(const std::string& folder, bool force,
                                 TControlledServer::TSeed& seed, std::string& line,
                                 std::string* error);

// The server's side: answers one request. Runs on the control channel's
// thread.
TControlMessage AnswerControlRequest(TControlledServer& server, const TControlMessage& request);

// The columns of a list box's line or a transfer line, each ended by "||";
// text after the last mark is no column.
std::vector<std::string> SplitColumns(const std::string& line);
