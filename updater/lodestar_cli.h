// The lodestar command line (unit u_update):
//
//   lodestar [P1 ... P7]                           the update window
//   lodestar [P1 ... P7] --unattended [--launch]   the same session without one
//   lodestar --generate-key SECRET_FILE            a new release signing key
//   lodestar --sign FILE --key SECRET_FILE         FILE.sig beside FILE
//   lodestar --help | --version
//
// Exit status: 0 success, 1 failure, 2 bad usage.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "updater/update_session.h"

struct TLodestarCommand {
  enum TMode { Window, Unattended, GenerateKey, Sign, Help, Version };
  TMode Mode = Window;
  std::vector<std::string> Params;  // P1 ... P7 as given
  bool Launch = false;
  std::string KeyFile;   // --generate-key, --key
  std::string SignFile;  // --sign
};

// False, with a one-line reason, on bad usage.
bool ParseLodestarCommand(int argc, const char* const* argv, TLodestarCommand& command,
                          std::string* error);
std::string LodestarHelp();
std::string LodestarVersion(const std::string& ownExecutable);

// Everything a session needs, from the parameters, the settings file beside
// the program and the program itself. False with a reason on bad parameters.
bool BuildSessionConfig(const std::vector<std::string>& params, TSessionConfig& config,
                        std::string* error);

// --generate-key and --sign: the result on `out`, errors on `err`; 0 or 1.
int RunGenerateKey(const std::string& secretKeyFile, std::FILE* out, std::FILE* err);
int RunSign(const std::string& file, const std::string& secretKeyFile, std::FILE* out,
            std::FILE* err);

// The whole program without a window: every mode but Window. Returns the
// exit status.
int RunLodestarCommand(const TLodestarCommand& command, std::FILE* out, std::FILE* err);
