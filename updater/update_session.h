// Update session (unit u_update): one check of a Tarnhold server for a newer
// build or date of the product, the server's message for it, the download
// of the installer with its verification, and the offer to start it.
//
// The session is the same with a window and without one: everything it
// shows or asks goes through TUpdateView, which the window and the
// unattended console implement (and tests fake). It runs in the thread that
// owns the view and calls ProcessEvents() after every log line, during every
// wait for the server and during the download, so a window stays painted
// and its "Close" works; Cancel() (from that button) ends the session at the
// next opportunity without another request or question.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/protocol_client.h"
#include "updater/update_params.h"

class TDownloadVerifier;

class TUpdateView {
 public:
  virtual ~TUpdateView() = default;
  virtual void ClearLog() = 0;
  // A whole log line: local long time, "> ", text.
  virtual void AddLogLine(const std::string& line) = 0;
  virtual void SetProgressCaption(const std::string& caption) = 0;
  virtual void SetProgressMax(double max) = 0;
  virtual double ProgressMax() const = 0;
  virtual void SetProgressPosition(double position) = 0;
  // An information box with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // An error box with an OK button.
  virtual void ShowError(const std::string& text) = 0;
  // The save-file dialog proposing `proposed`; nullopt when cancelled.
  virtual std::optional<std::string> AskSaveFile(const std::string& proposed) = 0;
  // A confirmation with Yes and No.
  virtual bool AskYesNo(const std::string& question) = 0;
  // Lets the window handle what is pending (paint, input).
  virtual void ProcessEvents() = 0;
};

struct TSessionConfig {
  TUpdateParams Params;
  std::string Password;   // the "password" setting
  std::string PublicKey;  // the "publickey" setting; empty: no signature check
  TOwnFacts Own;
  std::string TargetFolder;
  // Set: whether to start the downloaded installer, decided beforehand
  // (unattended, by --launch), so nothing is asked whatever option bit 0
  // says. Unset: bit 0 decides whether the view is asked.
  std::optional<bool> Launch;
  std::chrono::milliseconds ConnectTimeout{std::chrono::minutes(3)};
  std::chrono::milliseconds ReadTimeout{5000};
};

// The log line of a text: the local time in the locale's long time format,
// "> " and the text.
std::string LogLineOf(const std::string& text);

class TUpdateSession {
 public:
  using TLauncher = std::function<bool(const std::string& path, std::string* error)>;

  TUpdateSession(TUpdateView& view, TSessionConfig config);
  ~TUpdateSession();

  // Runs the whole session once.
  void Run();
  // Ends a running session: the request in progress fails, nothing more is
  // asked, shown or started.
  void Cancel();

  bool Running() const { return FRunning; }
  // The last caption set; the session's result.
  const std::string& Caption() const { return FCaption; }
  // The downloaded installer was started.
  bool Launched() const { return FLaunched; }
  // The build was compared and the server's file had no build number (0 or
  // nothing): "No update available" then only means nothing could tell.
  bool NoServerBuild() const { return FNoServerBuild; }
  const std::string& DownloadedFile() const { return FDownloaded; }

  // Starts the downloaded file; replaceable for tests.
  TLauncher Launcher;

 private:
  enum class TStep { Next, End };

  void Log(const std::string& text);
  void SetCaption(const std::string& caption);
  void ConnectionError();
  // A refused password ends the session, a failed connection only the step;
  // nullopt when the reply is the step's own to judge.
  std::optional<TStep> Unanswered(const TReply& reply);
  TStep Message();
  TStep CompareNumber(TRequestWord word, int64_t own, bool isBuild);
  TStep Download();
  // Removes what a killed download left beside `installer`.
  void ClearLeftovers(const std::string& installer);
  void Finish();
  TClientSettings Client();

  TUpdateView& FView;
  TSessionConfig FConfig;
  std::string FCaption;
  bool FRunning = false;
  bool FCancelled = false;
  bool FAvailable = false;
  bool FLaunch = false;
  bool FLaunched = false;
  bool FNoServerBuild = false;
  std::string FDownloaded;
  TServerRequest* FRequest = nullptr;      // the request in progress
  TDownloadVerifier* FVerifier = nullptr;  // the verification in progress
};
