// Headless server (main window start-up and shut-down, without a window):
// a listener that starts at once, the event log printed as it is queued,
// the settings and log file read again on SIGHUP, and the shut-down
// sequence on SIGINT or SIGTERM (running downloads get the drain time).
//
// The main thread: it owns the signals and the shut-down sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/state/settings.h"

// The command line's choices; each is for this run only and never written
// to the settings.
struct THeadlessOptions {
  std::string DataFolder;                          // ends with '/'
  std::optional<int32_t> Port;                     // instead of the stored port
  std::optional<std::vector<std::string>> Listen;  // instead of the stored addresses
  std::optional<int32_t> DrainSeconds;             // instead of the stored drain time
  std::optional<std::vector<std::string>> ProxyFrom;  // instead of the stored balancers
  std::optional<std::string> Metrics;              // instead of the stored metrics endpoint
  TClusterOverrides Cluster;                       // instead of the stored cluster settings
  // The operator's config file (--config): the only source of the settings,
  // never written; its problems are warned about at start.
  std::string ConfigFile;
};

// Applies the options' one-off values to the settings (after InitSettings).
void ApplyOneOffOptions(const THeadlessOptions& options);

// Runs until SIGINT or SIGTERM; returns the exit status: 0 after a clean
// shut-down, 1 when the server could not start or a file could not be saved.
// Under systemd (NOTIFY_SOCKET) it reports readiness, reloads and stopping.
int RunHeadless(const THeadlessOptions& options);
