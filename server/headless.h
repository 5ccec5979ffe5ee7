// Headless server (main window start-up and shut-down, without a window):
// a listener that starts at once, the event log printed as it is queued,
// and the shut-down sequence on SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct THeadlessOptions {
  std::string DataFolder;       // ends with '/'
  std::optional<int32_t> Port;  // replaces the stored port, and is saved
};

// Runs until SIGINT or SIGTERM; returns the exit status: 0 after a clean
// shut-down, 1 when the server could not start or a file could not be saved.
int RunHeadless(const THeadlessOptions& options);
