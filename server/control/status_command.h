// `tarnhold status`: asks the server running on a data folder, through its
// control socket, how it stands.
//
// The command-line process's main thread.
#pragma once

#include <cstdio>
#include <string>

// Prints the running server's version, process, addresses, uptime,
// connections and running downloads. Returns 0 when a server runs, 3 when
// none runs on the folder (as service tools count "not running"), 1 when
// it cannot be asked (another user's server, no answer). `json`: one JSON
// object on `out` instead, for scripts and monitoring, with "running"
// false when no server runs (the exit statuses stay the same).
int RunStatusCommand(const std::string& dataFolder, std::FILE* out, std::FILE* err,
                     bool json = false);
// A JSON string literal of `text` (quotes, backslashes and control
// characters escaped; bytes from 0x80 up are passed as they are).
std::string JsonString(const std::string& text);
