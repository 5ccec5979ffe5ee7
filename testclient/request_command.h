// Test client (unit Unit1): "vantor request", one request from the command
// line without a window, for scripts and quick checks.
//
//   vantor request HOST[:PORT] HEADER WORD [FILE] [--password TEXT] [--output PATH]
//
// After "YES" the value lines go to `out` exactly as received; a download
// goes to a file (or `out` for "-"). Refusals print the window's text on
// `err`. The exit status tells scripts what happened (TRequestExit).
//
// The command-line process's main thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum TRequestExit {
  kExitOk = 0,
  kExitRefused = 1,  // the server said no: HDR, FNF, CNT, UCM, ERR, wrong password
  kExitUsage = 2,
  kExitFailed = 3,  // no connection, a broken one, a missing or malformed reply
};

// Both forms of the program, for --help.
extern const char* const kVantorUsage;

// A usage error as every program of the project reports one: "vantor: WHY"
// and a pointer to --help on `err`; returns kExitUsage.
int VantorUsageError(FILE* err, const std::string& why);

// args: what follows "request" on the command line. `in` gives the password
// for --password-stdin.
int RunRequestCommand(const std::vector<std::string>& args, FILE* out, FILE* err, FILE* in);
