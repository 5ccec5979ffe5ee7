#include "server/headless.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "pack/Vela_files.h"
#include "platform/formatsettings.h"
#include "server/data_folder_lock.h"
#include "server/file_server.h"
#include "server/header_list_file.h"
#include "server/header_table.h"
#include "server/log_queue.h"
#include "server/settings.h"
#include "server/statistics.h"
#include "server/transfer_table.h"

namespace {

// Every connection is a descriptor; the soft limit (often 1024) would cap
// the server far below what it can hold.
void RaiseOpenFileLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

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

std::string ProgramVersionLabel(int32_t* build) {
  int32_t major = 0, minor = 0, release = 0, b = 0;
  GetFileVersion("/proc/self/exe", major, minor, release, b);
  if (build) *build = b;
  return "r" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
         " (build " + std::to_string(b) + ")";
}

int RunHeadless(const THeadlessOptions& options) {
  std::string error;
  if (!EnsureFolder(options.DataFolder, error)) {
    std::fprintf(stderr, "tarnhold: %s\n", error.c_str());
    return 1;
  }
  TDataFolderLock lock;
  if (!lock.Acquire(options.DataFolder, error)) {
    std::fprintf(stderr, "tarnhold: %s\n", error.c_str());
    return 1;
  }
  RaiseOpenFileLimit();

  // The signals are taken by sigwait below; every thread started from here
  // on inherits the blocked mask, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  InitSettings(options.DataFolder);
  InitLogQueue();
  InitHeaderTable();
  InitTransferList();
  InitStatistics();
  TLogPrinter printer;
  const std::string folder = GetPath();

  auto server = std::make_unique<TFileServer>();
  server->Vela_logfile1.SetFilename(GetLogFile());
  server->Vela_logfile1.SetMaxLines(GetLogMaxLines());
  AddLog("Tarnhold " + ProgramVersionLabel());

  ClearHeaderTable();
  AddLog(LoadHeaderList(folder) ? "File header list loaded" : "Failed to load file header list");
  ResetStatistics(true);
  LoadStatistics(folder);

  if (options.Port) SetPort(*options.Port);
  if (!server->StartServer()) {
    printer.Stop();
    std::fprintf(stderr, "tarnhold: Failed to start File Server: %s\n",
                 server->LastStartError().c_str());
    return 1;
  }

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }

  int status = 0;
  server->StopServer();
  if (!SaveHeaderList(folder, &error)) {
    std::fprintf(stderr, "tarnhold: %s\n", error.c_str());
    status = 1;
  }
  if (!SaveStatistics(folder)) {
    std::fprintf(stderr, "tarnhold: Unable to write to %sTarnhold.Stat\n", folder.c_str());
    status = 1;
  }
  server.reset();
  DoneTransferList();
  DoneHeaderTable();
  DoneStatistics();
  printer.Stop();
  DoneLogQueue();
  if (!DoneSettings()) {
    std::fprintf(stderr, "tarnhold: Unable to write to %s\n", SettingsFileName().c_str());
    status = 1;
  }
  return status;
}
