/*
 * Carries the server process through its life: Claim takes the data folder, Startup sets up the
 * settings, the log queue, the tables and the file server and loads the saved data, StopAndSave
 * stops the server and writes that data back, and Finish tears everything down. Startup reads the
 * FFolder that Claim sets, and StopAndSave uses the FServer that Startup creates, so the calls
 * belong in that order.
 */
#include "server/application.h"

#include <sys/resource.h>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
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
    // A process may raise its soft limit up to the hard one without privileges. The result is not
    // checked: on failure the server runs on with the limit it had.
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

std::string ProgramVersionLabel(int32_t* build) {
  int32_t major = 0, minor = 0, release = 0, b = 0;
  GetFileVersion(TServerApp::ProgramFile(), major, minor, release, b);
  if (build) *build = b;
  return "r" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
         " (build " + std::to_string(b) + ")";
}

TServerApp::TServerApp() = default;

TServerApp::~TServerApp() = default;

std::string TServerApp::ProgramFile() {
  return "/proc/self/exe";
}

bool TServerApp::Claim(const std::string& dataFolder, std::string* error) {
  FFolder = AddBackslash(dataFolder);
  if (!EnsureFolder(FFolder, error)) return false;
  if (!FLock.Acquire(FFolder, error)) return false;
  RaiseOpenFileLimit();
  return true;
}

void TServerApp::Startup() {
  InitSettings(FFolder);
  InitLogQueue();
  InitHeaderTable();
  InitTransferList();
  InitStatistics();

  FServer = std::make_unique<TFileServer>();
  FServer->Vela_logfile1.SetFilename(GetLogFile());
  FServer->Vela_logfile1.SetMaxLines(GetLogMaxLines());

  FVersionLabel = ProgramVersionLabel(&FBuild);
  AddLog("Tarnhold " + FVersionLabel);

  const std::string folder = GetPath();
  ClearHeaderTable();
  AddLog(LoadHeaderList(folder) ? "File header list loaded" : "Failed to load file header list");
  ResetStatistics(true);
  LoadStatistics(folder);
}

bool TServerApp::StopAndSave(std::vector<std::string>& errors) {
  // The list may come in with errors already in it, so success means that it did not grow. A
  // failed header list does not keep the statistics from being saved.
  const size_t before = errors.size();
  FServer->StopServer();
  const std::string folder = GetPath();
  std::string error;
  if (!SaveHeaderList(folder, &error)) errors.push_back(error);
  if (!SaveStatistics(folder, &error)) errors.push_back(error);
  return errors.size() == before;
}

bool TServerApp::Finish(std::vector<std::string>& errors,
                        const std::function<void()>& beforeLogQueueDone) {
  FServer.reset();  // closes the log file
  DoneTransferList();
  DoneHeaderTable();
  DoneStatistics();
  // The caller's last step while the log queue still exists; an empty function is skipped, since
  // calling one would throw.
  if (beforeLogQueueDone) beforeLogQueueDone();
  DoneLogQueue();
  std::string error;
  if (DoneSettings(&error)) return true;
  errors.push_back(error);
  return false;
}
