/*
 * Runs a server process from the locking of its data folder to the last save. Claim takes the
 * folder, Startup loads the state from it and hands it to the background saver, and StopAndSave
 * and Finish take the parts down in order of dependency. Startup needs Claim first, because it
 * deletes leftovers and loads files in FFolder; it also makes the settings, version label and
 * listener that StartMetrics, StartCluster and Status read. A file that fails to load is moved
 * aside or else flagged in FKeepSettings, FKeepHeaderList or FKeepStatistics, so that later saves
 * pass it by.
 */
#include "server/app/application.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "platform/fileinfo.h"
#include "platform/formatsettings.h"
#include "platform/inifile.h"
#include "server/cluster/cluster_setup.h"
#include "server/control/header_operations.h"
#include "server/metrics/server_metrics.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"
#include "server/state/statistics.h"
#include "server/state/transfer_table.h"
#include "server/storage/header_list_file.h"

namespace {

// Every connection is a descriptor; the soft limit (often 1024) would cap
// the server far below what it can hold.
void RaiseOpenFileLimit() {
  struct rlimit lim {};
  // A process may raise its soft limit up to the hard one without privileges. If this fails, the
  // server goes on with the old limit.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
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

// The kernel's link to the running executable, which holds whatever argv[0] or the working
// directory says.
std::string TServerApp::ProgramFile() {
  return "/proc/self/exe";
}

bool TServerApp::Claim(const std::string& dataFolder, std::string* error) {
  FFolder = WithTrailingSlash(dataFolder);
  if (!EnsureFolder(FFolder, error)) return false;
  if (!FLock.Acquire(FFolder, error)) return false;
  // Set only once the folder exists and is locked; until then KeepFolder does nothing.
  FClaimed = true;
  RaiseOpenFileLimit();
  return true;
}

void TServerApp::Startup(TTableSaver::TTiming saving) {
  // Saves of a run killed half-way left their temporary files (a large
  // header list makes them megabytes each). The folder is ours alone now.
  int unfinished = 0;
  for (const std::string& file :
       {HeaderListFileName(FFolder), StatisticsFileName(FFolder), FFolder + kSettingsFileName,
        FFolder + kSettingsFileName + kSettingsBackupSuffix, FFolder + "mainfilesettings.lst"})
    unfinished += RemoveUnfinishedFiles(file);
  std::string settingsAside;
  InitSettings(FFolder, &settingsAside);
  InitLogQueue();
  InitHeaderTable();
  InitTransferList();
  InitStatistics();
  // InitSettings ran before the log queue was made, so a file it moved aside is told only here.
  // When it reports no move, the file is loaded once more just to see whether it is damaged.
  if (!settingsAside.empty()) {
    AddLog("Damaged settings file moved to " + settingsAside);
    FDamaged.push_back("the settings file " + SettingsFileName() +
                       " could not be read; it was moved to " + settingsAside);
  } else if (const TIniFile settings(SettingsFileName());
             settings.LoadFailed() || settings.Malformed()) {
    // Damaged and still there: it could not be moved.
    FKeepSettings = !SetAside(SettingsFileName(), "settings file");
  }

  FServer = std::make_unique<TFileServer>();
  FServer->ApplyLogSettings();

  FVersionLabel = ProgramVersionLabel(&FBuild);
  AddLog("Tarnhold " + FVersionLabel);
  {
    int32_t major = 0, minor = 0, release = 0, build = 0;
    GetFileVersion(ProgramFile(), major, minor, release, build);
    metrics::SetBuildInfo(
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release),
        std::to_string(build));
  }
  // Counted before the log queue was made, so told only now.
  if (unfinished > 0)
    AddLog("Removed " + std::to_string(unfinished) + " unfinished save(s) of an earlier run");
  FServer->CheckLogFile();

  const std::string folder = GetPath();
  ClearHeaderTable();
  if (LoadHeaderList(folder)) {
    AddLog("File header list loaded");
  } else {
    // On a first start there is no list yet: nothing for the journal to flag.
    AddLog("Failed to load file header list",
           IsRegularFile(HeaderListFileName(folder)) ? TLogLevel::Error : TLogLevel::Info);
    // On a first start SetAside finds no file and gives true, so the flag stays false and a new
    // list can be saved.
    FKeepHeaderList = !SetAside(HeaderListFileName(folder), "file header list");
  }
  ResetStatistics(true);
  if (!LoadStatistics(folder)) {
    // Nothing half read stays: the damaged file is kept aside instead.
    // Statistics are not worth refusing to serve for; they start afresh.
    ResetStatistics(true);
    FKeepStatistics = !SetAside(StatisticsFileName(folder), "statistics file", false);
  }
  // A damaged file that could not be moved aside is never saved over.
  FSaver.Start(folder, saving, FKeepHeaderList, FKeepStatistics, [this] { return KeepFolder(); });

  // The steady clock gives an uptime that changes to the system time cannot bend; the wall clock
  // gives the start date that Status shows.
  FStartedAt = std::chrono::steady_clock::now();
  FStartedTime = Now();
  // Requests are answered from this object, so the socket opens only when the tables and FServer
  // are there.
  StartControl();
}

// Called by Startup and again by KeepFolder. A failure costs only the outside commands: the server
// runs on without them.
void TServerApp::StartControl() {
  std::string error;
  if (!FControl.Start(
          GetPath(), [this](const TControlMessage& r) { return AnswerControlRequest(*this, r); },
          &error))
    AddLog("Header commands cannot reach this server: " + error, TLogLevel::Warning);
}

// False covers two cases: the folder is in order, or it could not be made again. In the second,
// every later check tries again, while FFolderLost keeps the log to one line until the folder is
// back.
bool TServerApp::KeepFolder() {
  if (!FClaimed || FLock.Intact()) {
    FFolderLost = false;
    return false;
  }
  std::string error;
  if (!EnsureFolder(FFolder, &error) || !FLock.Acquire(FFolder, &error)) {
    if (!FFolderLost) AddLog("The data folder " + FFolder + " was removed and " + error);
    FFolderLost = true;
    return false;
  }
  FFolderLost = false;
  AddLog("The data folder " + FFolder +
         " was removed while the server ran; made again with "
         "the server's files");
  // The lock was taken above, before the socket and the settings are put into the new folder, so
  // no second server can claim it in between.
  StartControl();
  if (!FKeepSettings && !SaveSettings(&error)) AddLog(error);
  FServer->ApplyLogSettings();
  return true;
}

// True means that later saves may write to this path, because nothing is there or the damaged file
// has moved. Callers store the negated result in their FKeep flag.
bool TServerApp::SetAside(const std::string& file, const std::string& what, bool refuse) {
  struct stat st {};
  // lstat also sees a symbolic link whose target is gone, which stat would report as missing.
  if (::lstat(file.c_str(), &st) != 0) return true;  // missing: a first start
  const std::string afresh = refuse ? "" : "; it starts afresh";
  std::string to;
  if (MoveAsideDamaged(file, &to)) {
    AddLog("Damaged " + what + " moved to " + to + afresh,
           refuse ? TLogLevel::Error : TLogLevel::Warning);
    if (refuse)
      FDamaged.push_back("the " + what + " " + file + " could not be read; it was moved to " + to);
    return true;
  }
  // Copied before the logging below can change errno.
  const std::string why = std::strerror(errno);
  AddLog("Damaged " + what + " could not be moved (" + file + ")" + afresh,
         refuse ? TLogLevel::Error : TLogLevel::Warning);
  if (refuse)
    FDamaged.push_back("the " + what + " " + file + " could not be read, nor moved aside (" + why +
                       "); it will not be saved over");
  return false;
}

TServerStatus TServerApp::Status() {
  TServerStatus s;
  s.Version = FVersionLabel;
  s.Pid = ::getpid();
  s.Folder = FFolder;
  s.Listening = FServer->Active();
  s.Endpoints = FServer->Listener.LocalEndpoints();
  s.Started = DateTimeToStrFull(FStartedTime);
  s.UptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now() - FStartedAt)
                        .count();
  s.Clients = GetClients();
  s.Connections = GetRunConnections();
  GetTransferLines(s.Transfers);
  // The text depends on whether the table is shared: with Name "a" and Seq 42 it ends in "as a:
  // shared table (change 42)", otherwise in "own table, " and the problem.
  if (FCluster.Running()) {
    const TClusterState c = FCluster.State();
    s.Cluster = c.Redis + " as " + c.Name + ": " +
                (c.TableShared ? "shared table (change " + std::to_string(c.Seq) + ")"
                               : "own table, " + c.Problem);
  }
  return s;
}

bool TServerApp::StartMetrics(std::string* error) {
  const std::string where = GetMetricsAddress();
  if (where.empty()) return true;
  std::string why;
  if (!FMetrics.Start(where, &why)) {
    AddLog("Failed to start the metrics endpoint: " + why, TLogLevel::Error);
    if (error != nullptr) *error = why;
    return false;
  }
  AddLog("Metrics endpoint started (" + FMetrics.LocalEndpoint() + ")");
  return true;
}

bool TServerApp::StartCluster(std::string* error) {
  const TClusterSettings settings = GetClusterSettings();
  // No cluster setting and a cluster already running both count as success, so a second call
  // changes nothing.
  if (settings.Url.empty() || FCluster.Running()) return true;
  TClusterOptions options;
  std::string why;
  if (!ClusterOptionsFor(settings, FFolder, GetPort(), options, &why)) {
    AddLog("Cluster: cannot join: " + why, TLogLevel::Error);
    if (error != nullptr) *error = why;
    return false;
  }
  options.Version = FVersionLabel;
  // A function and not a list, so each call gives the endpoints of that moment. It uses FServer,
  // so the replica has to stop before Finish resets that.
  options.Endpoints = [this] { return FServer->Listener.LocalEndpoints(); };
  AddLog("Cluster: joining Redis " + options.Redis.Shown() + " as " + options.Name +
         " (key prefix " + options.Prefix + ")");
  FCluster.Start(std::move(options));
  // Both get a pointer to FCluster, set after Start and cleared by StopCluster before Stop, so
  // neither keeps pointing at a stopped replica.
  SetSharedLimits(&FCluster);
  SetHeaderAuthority(&FCluster);
  return true;
}

void TServerApp::StopCluster() {
  // StopAndSave and Finish both come here; the second call finds nothing running and returns.
  if (!FCluster.Running()) return;
  SetHeaderAuthority(nullptr);
  SetSharedLimits(nullptr);
  FCluster.Stop();
}

TServerApp::TSeed TServerApp::SeedCluster(bool force, std::string* line) {
  // Without a cluster the base class gives the answer.
  if (!FCluster.Running()) return TControlledServer::SeedCluster(force, line);
  return FCluster.Seed(force, line) ? TSeed::Seeded : TSeed::Refused;
}

bool TServerApp::StopAndSave(std::vector<std::string>& errors) {
  // The caller's list may already hold messages, so success is judged by whether it grew.
  const size_t before = errors.size();
  // The saver first: its folder check may start the control socket again.
  FSaver.Stop();
  FControl.Stop();
  FMetrics.Stop();
  FServer->StopServer();
  // After the listener: a session waiting for a limit's unit is answered
  // by the cluster before it goes.
  StopCluster();
  // Saved last, so changes made while the listener and the cluster were stopping are in the files
  // too.
  FSaver.SaveAllNow(errors);
  return errors.size() == before;
}

// Repeats the stops of StopAndSave, so it also works when called alone.
bool TServerApp::Finish(std::vector<std::string>& errors,
                        const std::function<void()>& beforeLogQueueDone) {
  FSaver.Stop();
  FControl.Stop();
  // Without StopAndSave first: the sessions go before the replica they may
  // wait for.
  if (FCluster.Running() && FServer) FServer->Listener.Stop();
  StopCluster();
  FServer.reset();  // closes the log file
  DoneTransferList();
  DoneHeaderTable();
  DoneStatistics();
  if (beforeLogQueueDone) beforeLogQueueDone();
  DoneLogQueue();
  std::string error;
  // A damaged settings file still in its place is left unwritten, and that counts as success.
  if (FKeepSettings || DoneSettings(&error)) return true;
  errors.push_back(error);
  return false;
}
