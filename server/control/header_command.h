// Header commands (main window commands, without a window): list, add,
// modify, delete, reset, export and import, on a server's data folder. When a
// server runs on the folder the command goes to it through its control
// socket; otherwise it works on the files, holding the folder's lock. They
// print the texts the main window would log.
//
// The command-line process's main thread, before and instead of a server.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// What "tarnhold header ..." asks for, as the program's command line gave it.
struct THeaderArgs {
  std::string Command;               // "list", "add", ...; empty when none was given
  std::vector<std::string> Words;    // the command's own words: names, folders, files
  std::optional<std::string> Limit;  // as typed; checked when the command runs
  std::optional<std::string> Password;
  bool PasswordStdin = false;
  bool NoPassword = false;
  std::optional<std::string> Name;  // modify: the new name
  std::optional<std::string> Home;  // modify: the new home
  bool Help = false;
  // What the parser could not take: the first word it did not know, or the
  // option that missed its value. The command reports them.
  std::string Unknown;
  std::string MissingValue;
};

// Adds "header" with its commands and options to the program's command line
// (one CLI11 parse for the whole program); `args` is filled by the parse.
CLI::App* AddHeaderCommand(CLI::App& program, THeaderArgs& args);

// Runs the parsed command on the data folder. Returns the exit status:
// 0 done, 1 failed, 2 bad usage (with the usage text on `err`).
int RunHeaderCommand(const THeaderArgs& args, const std::string& dataFolder, std::FILE* out,
                     std::FILE* err);

extern const char* const kHeaderUsage;
