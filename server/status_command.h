// `tarnhold status`: asks the server running on a data folder, through its
// control socket, how it stands.
#pragma once

#include <cstdio>
#include <string>

// Prints the running server's version, process, addresses, uptime,
// connections and running downloads. Returns 0 when a server runs, 3 when
// none runs on the folder (as service tools count "not running"), 1 when
// it cannot be asked (another user's server, no answer).
int RunStatusCommand(const std::string& dataFolder, std::FILE* out, std::FILE* err);
