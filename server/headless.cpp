#include "server/headless.h"

#include <signal.h>

#include <cstdio>
#include <vector>

#include "server/application.h"
#include "server/console_printer.h"
#include "server/settings.h"

int RunHeadless(const THeadlessOptions& options) {
  TServerApp app;
  std::string error;
  if (!app.Claim(options.DataFolder, &error)) {
    std::fprintf(stderr, "tarnhold: %s\n", error.c_str());
    return 1;
  }

  // The signals are taken by sigwait below; every thread started from here
  // on inherits the blocked mask, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  app.Startup();
  TConsolePrinter printer;
  // A file that failed to load has been moved aside; serving an empty table
  // or fresh figures in its place would only hide that.
  if (!app.DamagedFiles().empty()) {
    printer.Stop();
    for (const std::string& e : app.DamagedFiles())
      std::fprintf(stderr, "tarnhold: %s\n", e.c_str());
    return 1;
  }

  if (options.Port) SetPort(*options.Port);
  if (!app.Server().StartServer(&error)) {
    printer.Stop();
    std::fprintf(stderr, "tarnhold: Failed to start File Server: %s\n", error.c_str());
    return 1;
  }

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }

  // Every step runs even when an earlier one failed; the failures are told
  // on standard error and make the exit status 1.
  std::vector<std::string> errors;
  app.StopAndSave(errors);
  app.Finish(errors, [&printer] { printer.Stop(); });
  for (const std::string& e : errors) std::fprintf(stderr, "tarnhold: %s\n", e.c_str());
  return errors.empty() ? 0 : 1;
}
