// Updater parameters (unit u_update): the seven optional command-line
// parameters with their defaults, and the facts of the program itself that
// the update check compares against.
//
//   1 window caption       "Lodestar Example"
//   2 server host          the "host" setting
//   3 server port          4995 (also for 0)
//   4 header name          "BrindleUpdate"
//   5 installer file name  "BrindleInstall.exe"
//   6 option bits          3: bit 0 ask to launch, bit 1 compare builds,
//                          bit 2 compare dates
//   7 local file           the program's own executable
//
// An absent or empty parameter keeps its default; so does a port or an
// option text that is no number in range. Parameters after the seventh are
// ignored, so a product that passes one more does not break the update.
//
// Plain values: one thread at a time per object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kOptionAskLaunch = 1;
constexpr uint32_t kOptionCompareBuild = 2;
constexpr uint32_t kOptionCompareDate = 4;

struct TUpdateParams {
  std::string Caption = "Lodestar Example";
  std::string Host;
  uint16_t Port = 4995;
  std::string Header = "BrindleUpdate";
  std::string Installer = "BrindleInstall.exe";
  uint32_t Options = kOptionAskLaunch | kOptionCompareBuild;
  std::string LocalFile;
  // What was given and not taken (a port that is no number, an eighth
  // parameter), for the session to log.
  std::vector<std::string> Notes;
};

// Fills the parameters from the positional arguments.
void ReadUpdateParams(const std::vector<std::string>& args, const std::string& defaultHost,
                      const std::string& ownExecutable, TUpdateParams& params);

// The folder of the local file when it exists, otherwise of the program;
// without a trailing delimiter.
std::string TargetFolder(const std::string& localFile, const std::string& ownExecutable);

// What the update check compares with the server's answers.
struct TOwnFacts {
  int64_t Build = 0;  // of the program's version block; 0 without one
  int64_t Date = 0;   // whole local day number of its last write; 0 when unknown
};
TOwnFacts ReadOwnFacts(const std::string& ownExecutable);
