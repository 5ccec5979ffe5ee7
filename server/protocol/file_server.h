// File server (unit umain): the TCP listener with its
// start, stop and connection event, and the request log file. The desktop
// window and the headless program both own one of these; the session it runs
// for every connection is in server/session.h.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "pack/Vela_logfile.h"
#include "platform/datetime.h"
#include "platform/tcpserver.h"

class TFileServer {
 public:
  TFileServer();
  ~TFileServer();
  TFileServer(const TFileServer&) = delete;
  TFileServer& operator=(const TFileServer&) = delete;

  TTcpServer Listener;
  // The request log; its file and line limit come from the settings.
  TVela_logfile RequestLog;

  // Per-line read time-out given to every new connection.
  std::chrono::milliseconds ReadTimeout{600000};

  // Starts listening on the configured port (a start while listening only
  // reports the state again); logs the outcome. True when listening; false,
  // with why in `error` (the log line leaves the cause out), when the port
  // cannot be listened on.
  bool StartServer(std::string* error = nullptr);
  // Stops listening, closes every connection and waits for the sessions.
  void StopServer();
  // The graceful stop: takes no new connections, lets the running downloads
  // finish for up to `drain`, then stops as StopServer does. Each download
  // still running then is cut and logged with its header, file and bytes
  // sent. A drain of 0 is StopServer. `cutNow`, asked while waiting, ends
  // the wait early when it returns true (a second stop signal).
  void DrainAndStop(std::chrono::milliseconds drain, const std::function<bool()>& cutNow = {});
  // True while a graceful stop cuts what is left: a download that breaks off
  // now was cut by the server.
  bool Cutting() const { return FCutting; }
  bool Active() const { return Listener.Active(); }
  // "File Running" or "File Stopped".
  std::string StatusText() const;
  // When the listener was last started; 0 while stopped.
  TDateTime ServerStarted() const { return FServerStarted; }

  // The listener's connection event: runs on the connection's thread
  // before its session (RunSession, server/session.h).
  void PrepareConnection(TTcpConnection& connection);

  // Writes a line to the event log queue and the log file. A log file that
  // cannot be opened or written is reported once in the event log until a
  // line reaches it again. Any thread.
  void LogBoth(const std::string& text);
  // Reports a log file that could not be opened, as LogBoth would; for the
  // start-up, right after the writer has been given its file.
  void CheckLogFile();
  // Gives the log file writer the file and the line limit of the settings.
  void ApplyLogSettings();

 private:
  // Logs the start of a failure spell of the log file; `written` is what
  // the writer's Add returned.
  void ReportLogFile(bool written);

  std::atomic<bool> FLogFileFailed{false};
  std::atomic<TDateTime> FServerStarted{0};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FCutting{false};
};
