// Server application (unit umain), start-up and shut-down: what the desktop window
// and the headless program share. It claims the data folder, runs the start-up (settings, log
// queue, tables, statistics, log file, version line, header list, statistics file) and the
// shut-down (stop, header list, statistics, then the tables and the settings), and owns the
// listener with its log file writer. The window adds its placement file, labels and timer around
// these steps; the headless program its console printer and signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/cluster/shared_table.h"
#include "server/control/control_channel.h"
#include "server/control/control_requests.h"
#include "server/metrics/metrics_endpoint.h"
#include "server/protocol/file_server.h"
#include "server/storage/data_folder_lock.h"
#include "server/storage/table_saver.h"

// "r1.2.3 (build 4)" of the running program, from its version block (0 for
// each number when it has none).
std::string ProgramVersionLabel(int32_t* build = nullptr);

class TServerApp : public TControlledServer {
 public:
  TServerApp();
  ~TServerApp() override;
  TServerApp(const TServerApp&) = delete;
  TServerApp& operator=(const TServerApp&) = delete;

  // Makes the data folder when missing and locks it for this process, and
  // raises the open-file limit (every connection is a descriptor). False,
  // with a message for the operator, when the folder cannot be made or
  // another process uses it.
  bool Claim(const std::string& dataFolder, std::string* error);

  // The start-up: InitSettings (data folder as given to Claim), the log
  // queue, header table, transfer table and statistics; the log file writer
  // from the settings; the version line; the header list (with its line);
  // the statistics file. The listener is not started. From here on the
  // header list and the statistics are saved a few seconds after they
  // change.
  //
  // A settings file, header list or statistics file that is there but
  // fails to load is moved aside (MoveAsideDamaged) with a line in the
  // event log, so no later save can overwrite it; DamagedFiles() then tells
  // the operator about each. One that cannot even be moved is never saved
  // over by this process.
  void Startup(TTableSaver::TTiming saving = {});
  // One message per damaged file found by Startup; empty when all loaded
  // or were missing.
  const std::vector<std::string>& DamagedFiles() const { return FDamaged; }

  // Starts the metrics endpoint where the settings (or --metrics) say; none
  // when they name no place. False, with why in `error` and in the event
  // log, when it cannot listen there.
  bool StartMetrics(std::string* error = nullptr);
  // Joins the cluster the settings (or --cluster) name: the header table is
  // shared through Redis from here on (server/cluster/shared_table.h); the
  // connection is made beside the server and kept trying. Nothing without a
  // cluster setting. False, with why in `error` and in the event log, when
  // the URL, the password file or the cluster key will not do.
  bool StartCluster(std::string* error = nullptr);
  // The replica while it runs (tests, the window).
  TSharedTable& Cluster() { return FCluster; }
  // Where the metrics endpoint listens ("127.0.0.1:9464"); empty when none.
  std::string MetricsEndpoint() const { return FMetrics.LocalEndpoint(); }

  // Shut-down, first part: stops the metrics endpoint and the listener (closing the online period),
  // saves the header list and the statistics. Each failure adds a message
  // for the operator; the later steps run anyway. True when all succeeded.
  bool StopAndSave(std::vector<std::string>& errors);
  // Shut-down, last part: closes the log file, finishes the tables and the
  // log queue, then saves the settings. `beforeLogQueueDone` runs after the
  // tables are finished and before the log queue is, so a printer can show
  // the last lines. True when the settings could be saved.
  bool Finish(std::vector<std::string>& errors,
              const std::function<void()>& beforeLogQueueDone = {});

  // The listener with its log file writer; exists from Startup to Finish.
  TFileServer& Server() { return *FServer; }
  // Every save of the header list and the statistics while running.
  TTableSaver& Saver() { return FSaver; }
  // What `tarnhold status` shows. Any thread.
  TServerStatus Status() override;
  bool SaveHeadersNow(std::string* error) override { return FSaver.SaveHeadersNow(error); }
  TSeed SeedCluster(bool force, std::string* line) override;
  bool Started() const { return FServer != nullptr; }
  // The data folder, ending with '/'.
  const std::string& Folder() const { return FFolder; }
  // "r1.2.3 (build 4)" from the program's own version block, and the build.
  const std::string& VersionLabel() const { return FVersionLabel; }
  int32_t Build() const { return FBuild; }
  // The program file's path.
  static std::string ProgramFile();

 private:
  // The saver's check at every interval: a data folder removed (or its lock
  // file) while the server runs is made again with its lock and control
  // socket, so no second server can take it, and everything is saved there
  // (true). Told once in the event log each time.
  bool KeepFolder();
  // Starts answering on the control socket; a failure is logged.
  void StartControl();
  // Leaves the cluster: the local table stays, as a single server's.
  void StopCluster();
  // Moves a file that failed to load aside (when there is one) and tells
  // so; false when it is there and could not be moved. A file the server
  // cannot do without (`refuse`) is also put among DamagedFiles(); one it
  // can start afresh is only logged.
  bool SetAside(const std::string& file, const std::string& what, bool refuse = true);

  std::string FFolder;
  std::vector<std::string> FDamaged;
  // Files that failed to load and could not be moved: never written.
  bool FKeepSettings = false;
  bool FKeepHeaderList = false;
  bool FKeepStatistics = false;
  bool FClaimed = false;  // the folder was locked by Claim
  // The folder is gone and could not be made again (told once).
  bool FFolderLost = false;
  TDataFolderLock FLock;
  std::unique_ptr<TFileServer> FServer;
  TTableSaver FSaver;
  // Header commands and status requests from outside the process; runs from
  // Startup to the shut-down.
  TControlServer FControl;
  // Scrapes read the tables, so it stops before they are finished.
  metrics::TMetricsEndpoint FMetrics;
  // The shared table's replica; stops after the listener, whose sessions
  // may wait for it, and before the tables are finished.
  TSharedTable FCluster;
  std::chrono::steady_clock::time_point FStartedAt;
  TDateTime FStartedTime = 0;
  std::string FVersionLabel;
  int32_t FBuild = 0;
};
