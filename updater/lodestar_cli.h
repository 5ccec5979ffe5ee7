// The lodestar command line (unit u_update):
//
//   lodestar [P1 ... P7]                           the update window
//   lodestar [P1 ... P7] --unattended [--launch]   the same session without one
//   lodestar --generate-key SECRET_FILE            a new release signing key
//   lodestar --sign FILE --key SECRET_FILE         FILE.sig beside FILE
//   lodestar --stamp-version MAJOR.MINOR.RELEASE.BUILD FILE [--output OUT]
//                                                  the version block GETBUILD reads
//   lodestar --help | --version
//
// Exit status: 0 success, 1 failure, 2 bad usage.
//
// The program's main thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "updater/update_session.h"

struct TLodestarCommand {
  enum TMode { Window, Unattended, GenerateKey, Sign, StampVersion, Help, Version };
  TMode Mode = Window;
  std::vector<std::string> Params;  // P1 ... P7 as given (more are ignored)
  bool Launch = false;
  std::string KeyFile;           // --generate-key, --key
  std::string SignFile;          // --sign
  std::string StampVersionText;  // --stamp-version: "a.b.c.d" as given
  std::string StampFile;
  std::string OutputFile;  // --output; empty: FILE itself
};

// False, with a one-line reason, on bad usage.
bool ParseLodestarCommand(int argc, const char* const* argv, TLodestarCommand& command,
                          std::string* error);
// The help, naming the settings file this program reads.
std::string LodestarHelp(const std::string& settingsFile);
// "lodestar <package version>", and the version stamped into the program
// when a product stamped its own.
std::string LodestarVersion(const std::string& ownExecutable);
// What a usage error prints: "lodestar: <why>" and where to look.
std::string UsageErrorText(const std::string& why);

// Everything a session needs, from the parameters, the settings file and
// the program itself.
TSessionConfig BuildSessionConfig(const std::vector<std::string>& params);

// --generate-key, --sign and --stamp-version: the result on `out`, errors
// on `err`; 0 or 1.
int RunGenerateKey(const std::string& secretKeyFile, std::FILE* out, std::FILE* err);
int RunSign(const std::string& file, const std::string& secretKeyFile, std::FILE* out,
            std::FILE* err);
int RunStampVersion(const std::string& version, const std::string& file, const std::string& output,
                    std::FILE* out, std::FILE* err);

// The whole program without a window: every mode but Window. Returns the
// exit status.
int RunLodestarCommand(const TLodestarCommand& command, std::FILE* out, std::FILE* err);
