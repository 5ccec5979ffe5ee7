// The file server without its window: the listener, its start and stop, the
// per-connection handler and the requests it answers. The desktop window and
// the headless program both own one of these.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "pack/Vela_files.h"
#include "pack/Vela_logfile.h"
#include "platform/datetime.h"
#include "platform/tcpserver.h"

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

// Joins a home directory and a requested name and resolves "." and ".."
// without touching the disk. Returns false when the result leaves the home
// directory. A result that names a folder (the home itself, or a name
// ending in a separator, "." or "..") ends with '/'.
bool ResolveRequestPath(const std::string& home, const std::string& fileName, std::string& path);

// Compares a secret in a time that does not depend on where the first
// difference lies.
bool SameSecret(const std::string& a, const std::string& b);

class TFileServer {
 public:
  TFileServer();
  ~TFileServer();
  TFileServer(const TFileServer&) = delete;
  TFileServer& operator=(const TFileServer&) = delete;

  TTcpServer FileServer1;
  // The request log; its file and line limit come from the settings.
  TVela_logfile Vela_logfile1;
  TVela_files Vela_files1;

  // Per-line read time-out given to every new connection.
  std::chrono::milliseconds ReadTimeout{600000};

  // Starts listening on the configured port (a start while listening only
  // reports the state again); logs the outcome. True when listening.
  bool StartServer();
  // Stops listening, closes every connection and waits for the sessions.
  void StopServer();
  bool Active() const { return FileServer1.Active(); }
  // Why the last start failed (the log line leaves the cause out).
  const std::string& LastStartError() const { return FLastStartError; }
  // "File Running" or "File Stopped".
  std::string StatusText() const;
  // When the listener was last started; 0 while stopped.
  TDateTime ServerStarted() const { return FServerStarted; }

  void FileServer1Connect(TTcpConnection& connection);
  asio::awaitable<void> FileServer1Execute(TTcpConnection& connection);

 private:
  // Writes a line to the event log queue and the log file. A log file that
  // cannot be written is reported once in the event log until it works again.
  void LogBoth(const std::string& text);
  asio::awaitable<void> SendValue(TTcpConnection& c, const TSessionValues& s,
                                  const std::string& value, const char* action,
                                  const std::string& logText);
  asio::awaitable<void> GetListing(TTcpConnection& c, const TSessionValues& s, bool subfolders);
  asio::awaitable<void> GetMessage(TTcpConnection& c, const TSessionValues& s);
  asio::awaitable<void> GetFile(TTcpConnection& c, const TSessionValues& s);

  std::atomic<bool> FLogFileFailed{false};
  std::atomic<TDateTime> FServerStarted{0};
  std::atomic<bool> FRunning{false};
  std::string FLastStartError;

  // Hands an accepted request to its routine; false when the word is not
  // one of ours.
  asio::awaitable<bool> Dispatch(TTcpConnection& c, const TSessionValues& s);
};
