#include "server/headless.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/formatsettings.h"
#include "server/application.h"
#include "server/log_queue.h"
#include "server/settings.h"

namespace {

// Prints queued log lines as the log view shows them, until told to stop
// and the queue is empty.
class TLogPrinter {
 public:
  TLogPrinter() : FThread([this] { Run(); }) {}
  ~TLogPrinter() { Stop(); }

  void Stop() {
    if (!FThread.joinable()) return;
    FStop = true;
    FThread.join();
  }

 private:
  void Run() {
    for (;;) {
      const bool stopping = FStop;
      // After a wake-up, a short pause lets a busy server's lines gather, so
      // they are printed in batches and not one wake-up per request.
      if (WaitLog(std::chrono::milliseconds(100)) && !stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      TDateTime time;
      std::string text;
      bool any = false;
      while (TakeLog(time, text)) {
        std::printf("%s> %s\n", DateTimeToStrFull(time).c_str(), PrintableText(text).c_str());
        any = true;
      }
      if (any) std::fflush(stdout);
      if (stopping) return;
    }
  }

  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace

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
  TLogPrinter printer;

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
