// The unattended updater (unit u_update): the session without a window. Log
// lines go to standard output as they are logged, message texts are printed
// instead of shown, the save dialog takes the proposed file and the launch
// question is answered by the command line.
//
// The thread that runs the update session, as every TUpdateView.
#pragma once

#include <cstdio>
#include <string>

#include "updater/update_session.h"

class TConsoleView : public TUpdateView {
 public:
  TConsoleView(std::FILE* out, std::FILE* err, bool launch)
      : FOut(out), FErr(err), FLaunch(launch) {}

  void ClearLog() override {}
  void AddLogLine(const std::string& line) override;
  void SetProgressCaption(const std::string&) override {}
  void SetProgressMax(double max) override { FMax = max; }
  double ProgressMax() const override { return FMax; }
  void SetProgressPosition(double) override {}
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  std::optional<std::string> AskSaveFile(const std::string& proposed) override { return proposed; }
  bool AskYesNo(const std::string&) override { return FLaunch; }
  void ProcessEvents() override {}

 private:
  void Print(std::FILE* f, const std::string& text);

  std::FILE* FOut;
  std::FILE* FErr;
  bool FLaunch;
  double FMax = 100;
};

// The status of a session that found no build number on the server.
inline constexpr const char* kNoBuildNumberStatus = "No Build Number";

// Runs one session without a window and prints "Status: <caption>" last
// ("No Build Number" in place of "No Update Available" when the server's
// file had no build to compare). 0 when the status is "No Update
// Available" or "Update Downloaded", 1 otherwise. `launch` starts the
// downloaded installer whatever the option bits say.
int RunUnattended(TSessionConfig config, bool launch, std::FILE* out, std::FILE* err);
