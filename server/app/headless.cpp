#include "server/app/headless.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "pack/Vela_logfile.h"
#include "server/app/application.h"
#include "server/app/config_check.h"
#include "server/app/console_printer.h"
#include "server/cluster/redis_address.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"

#ifdef TARNHOLD_WITH_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// Tells systemd (Type=notify) how the service stands; nothing without it.
void Notify([[maybe_unused]] const char* state) {
#ifdef TARNHOLD_WITH_SYSTEMD
  sd_notify(0, state);
#endif
}

// SIGHUP: the settings that can change live are read again and the log
// file is opened again (after logrotate moved it away).
void Reload(TServerApp& app) {
  Notify("RELOADING=1");
  ReloadLiveSettings();
  app.Server().ApplyLogSettings();
  app.Server().RequestLog.Reopen();
  AddLog("Settings reloaded, log file reopened (" + GetLogFile() + ", " +
         std::to_string(GetLogMaxLines()) + " lines)");
  Notify("READY=1");
}

// A reason the server cannot start or save, on standard error; marked as an
// error for the journal when standard error goes there.
void PrintError(const std::string& text) {
  std::fprintf(stderr, "%starnhold: %s\n", IsJournalStream(2) ? "<3>" : "", text.c_str());
}

}  // namespace

void ApplyOneOffOptions(const THeadlessOptions& options) {
  if (options.Port) SetPortOverride(*options.Port);
  if (options.Listen) SetListenOverride(*options.Listen);
  if (options.DrainSeconds) SetDrainOverride(*options.DrainSeconds);
  if (options.ProxyFrom) SetProxyFromOverride(*options.ProxyFrom);
  if (options.Metrics) SetMetricsOverride(*options.Metrics);
  SetClusterOverride(options.Cluster);
  TRedisAddress given;
  if (options.Cluster.Url && ParseRedisUrl(*options.Cluster.Url, given) && !given.Password.empty())
    AddLog(
        "Cluster: the Redis password was given on the command line, where every local user "
        "can read it in the process list; keep it in the config file or in "
        "--cluster-password-file",
        TLogLevel::Warning);
}

int RunHeadless(const THeadlessOptions& options) {
  // Settings the operator asked for and the server cannot read would be
  // replaced by defaults without a word; better not to start.
  if (!options.ConfigFile.empty() && !std::ifstream(options.ConfigFile)) {
    PrintError("cannot read the config file " + options.ConfigFile + " (" +
               std::strerror(errno) + ")");
    return 1;
  }
  TServerApp app;
  std::string error;
  if (!app.Claim(options.DataFolder, &error)) {
    PrintError(error);
    return 1;
  }

  // The signals are taken by sigwait below; every thread started from here
  // on inherits the blocked mask, so none of them is interrupted.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  UseConfigFile(options.ConfigFile);
  app.Startup();
  ApplyOneOffOptions(options);
  if (!options.ConfigFile.empty())
    for (const std::string& problem : CheckConfigFile(options.ConfigFile))
      AddLog(problem, TLogLevel::Warning);
  TConsolePrinter printer;
  // A file that failed to load has been moved aside; serving an empty table
  // or fresh figures in its place would only hide that.
  if (!app.DamagedFiles().empty()) {
    printer.Stop();
    for (const std::string& e : app.DamagedFiles())
      PrintError(e);
    return 1;
  }

  // A cluster the operator named and this replica cannot join (its URL,
  // its password file, its key) would serve a table of its own unnoticed.
  if (!app.StartCluster(&error)) {
    printer.Stop();
    PrintError("cannot join the cluster: " + error);
    return 1;
  }
  if (!app.Server().StartServer(&error)) {
    printer.Stop();
    PrintError("Failed to start File Server: " + error);
    return 1;
  }
  // An endpoint the operator asked for and cannot have would leave the
  // server unwatched without a word.
  if (!app.StartMetrics(&error)) {
    app.Server().StopServer();
    printer.Stop();
    PrintError("Failed to start the metrics endpoint: " + error);
    return 1;
  }
  Notify("READY=1");

  int signal = 0;
  for (;;) {
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal != SIGHUP) break;
    Reload(app);
  }

  // SIGTERM (a service manager's stop) and SIGINT (Ctrl-C) let running
  // downloads finish for the drain time; a second one cuts them at once.
  Notify("STOPPING=1");
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  app.Server().DrainAndStop(std::chrono::seconds(GetDrainSeconds()), [&stopSignals] {
    const timespec now{0, 0};
    return sigtimedwait(&stopSignals, nullptr, &now) > 0;
  });

  // Every step runs even when an earlier one failed; the failures are told
  // on standard error and make the exit status 1.
  std::vector<std::string> errors;
  app.StopAndSave(errors);
  app.Finish(errors, [&printer] { printer.Stop(); });
  for (const std::string& e : errors) PrintError(e);
  return errors.empty() ? 0 : 1;
}
