// Cluster: `tarnhold cluster seed` and `tarnhold cluster status`, the
// commands that ask Redis themselves (docs/cluster.md). Seed puts a data
// folder's header list into Redis as the shared table: through the replica
// running on the folder when there is one (its live table, with the ids
// and counts the other replicas know), else from the folder's list file;
// it makes the cluster key when there is none. Status shows the Redis
// address (never its password), whether a table is there, and which
// replicas are connected.
//
// The command-line process's main thread; it waits on Redis itself.
#pragma once

#include <cstdio>
#include <string>

#include "server/state/settings.h"

namespace CLI {
class App;
}

struct TClusterArgs {
  std::string Command;  // "seed", "status"; empty when none was given
  bool Force = false;
  bool Help = false;
  std::string Unknown;       // the first word the parser did not know
  std::string MissingValue;  // an option that missed its value
};

extern const char* const kClusterUsage;

// Adds "cluster" with its commands to the program's command line.
CLI::App* AddClusterCommand(CLI::App& program, TClusterArgs& args);

// Runs the parsed command with the cluster settings in force for the data
// folder. Returns the exit status: 0 done, 1 failed (Redis cannot be
// reached, a table is there already), 2 bad usage.
int RunClusterCommand(const TClusterArgs& args, const TClusterSettings& settings,
                      const std::string& dataFolder, std::FILE* out, std::FILE* err);
