#include "server/protocol/file_server.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcpconnection.h"

#include "server/balancer/proxy_gate.h"
#include "server/metrics/server_metrics.h"
#include "server/protocol/session.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"
#include "server/state/statistics.h"
#include "server/state/transfer_table.h"

TFileServer::TFileServer() {
  Listener.OnConnect = [this](TTcpConnection& c) { PrepareConnection(c); };
  // A client counts as connected from its connection to the end of its
  // session, also while its request is still on its way.
  Listener.OnEnd = [](TTcpConnection&) {
    ChangeClients(-1);
    metrics::ConnectionClosed();
  };
  // Header, command and file name.
  Listener.RequestLines = 3;
  Listener.OnExecute = [this](TTcpConnection& c) { return RunSession(*this, c); };
  // A line per request: the I/O threads hand the lines over, the writer's
  // own thread writes them in batches.
  RequestLog.SetDeferred(true);
  // Runs under the writer's lock, at most once per spell of failed deletes.
  RequestLog.OnClearFailed = [](TVela_logfile* log) {
    AddLog("Failed to delete full log file (" + log->Filename() + ")", TLogLevel::Warning);
  };
}

TFileServer::~TFileServer() {
  Listener.Stop();
}

std::string TFileServer::StatusText() const {
  return FRunning ? "File Running" : "File Stopped";
}

bool TFileServer::StartServer(std::string* error) {
  if (!Listener.Active()) {
    // The port is read at every start, so a changed setting takes effect at
    // the next start while a running listener keeps its port.
    const int32_t port = GetPort();
    const bool valid = port >= 0 && port <= 65535;
    std::string why;
    if (!valid) why = "port " + std::to_string(port) + " is not a TCP port";
    Listener.ListenAddresses = GetListenAddresses();
    // The balancers are read at every start too; a list with a bad entry
    // is not started with, as trusting more or fewer than meant would be
    // worse than not serving.
    const std::vector<std::string> proxyFrom = GetProxyFrom();
    auto balancers = std::make_shared<TTrustedNetworks>();
    std::string badBalancer;
    const bool trusted = balancers->AddAll(proxyFrom, &badBalancer);
    if (valid && !trusted) why = "proxyfrom " + badBalancer;
    Listener.OnPreamble = balancers->Empty() ? nullptr : ProxyHeaderGate(balancers);
    if (valid && trusted && Listener.Start(static_cast<uint16_t>(port), &why)) {
      SetClients(0);
      FServerStarted = Now();
      AddLog("File server started (" + std::to_string(Listener.Port()) + ")");
      if (!proxyFrom.empty()) {
        std::string list;
        for (const std::string& b : proxyFrom) list += (list.empty() ? "" : ", ") + b;
        AddLog("PROXY header required from " + list);
      }
      FRunning = true;
    } else {
      // The reason goes into the event log too: a service's log is often
      // all its operator sees.
      AddLog("Failed to start File Server: " + why, TLogLevel::Error);
      if (error != nullptr) *error = why;
    }
  }
  SetOnline(Listener.Active());
  return Listener.Active();
}

void TFileServer::StopServer() {
  if (Listener.Active()) {
    Listener.Stop();
    SetClients(0);
    FServerStarted = 0;
    AddLog("File server Stopped");
    FRunning = false;
  }
  SetOnline(Listener.Active());
}

void TFileServer::DrainAndStop(std::chrono::milliseconds drain,
                               const std::function<bool()>& cutNow) {
  if (Listener.Active() && drain.count() > 0) {
    Listener.StopAccepting();
    const size_t running = TransferSnapshot().size();
    if (running > 0) {
      AddLog("Waiting up to " + std::to_string((drain.count() + 999) / 1000) + " s for " +
             std::to_string(running) + " running download(s) to finish");
      const auto end = std::chrono::steady_clock::now() + drain;
      while (!TransferSnapshot().empty() && std::chrono::steady_clock::now() < end &&
             !(cutNow && cutNow()))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  FCutting = true;
  StopServer();
  FCutting = false;
}

void TFileServer::PrepareConnection(TTcpConnection& c) {
  c.SetReadTimeout(ReadTimeout);
  c.SetSendStallTime(std::chrono::seconds(GetSendStallSeconds()));
  AddConnection();
  ChangeClients(1);
  metrics::ConnectionOpened();
}

void TFileServer::LogBoth(const std::string& text) {
  AddLog(text);
  // Nearly every line is printable already, and needs no copy for the file.
  if (IsPrintableText(text))
    ReportLogFile(RequestLog.Add(text));
  else
    ReportLogFile(RequestLog.Add(PrintableText(text)));
}

void TFileServer::CheckLogFile() {
  ReportLogFile(true);
}

void TFileServer::ApplyLogSettings() {
  RequestLog.SetFilename(GetLogFile());
  RequestLog.SetMaxLines(GetLogMaxLines());
}

void TFileServer::ReportLogFile(bool written) {
  // Asked for every line: the name is copied only when something is amiss.
  const bool fine = written && RequestLog.IsOpen();
  const std::string name = fine ? std::string() : RequestLog.Filename();
  // Without a file name nothing is meant to be written.
  if (fine || (written && name.empty())) {
    FLogFileFailed = false;
    return;
  }
  if (FLogFileFailed.exchange(true)) return;
  AddLog((written ? "Failed to open log file (" : "Failed to write to log file (") + name + ")",
         TLogLevel::Error);
}
