// Self-update dialog (unit u_update): the server asks its update server for
// the build of the Tarnhold installer under the header "TarnholdUpdate",
// compares it with its own, and when the server's is newer shows the change
// notes, downloads the installer into the data folder, verifies it and offers
// to run it. Running it ends the server through its normal shut-down.
//
// Everything runs in the window's thread while the dialog is shown modally;
// every log line, every wait for the server and every piece of the download
// lets pending window events run, so the dialog stays painted and "Close"
// works. Closing the dialog during a check ends the check: the request in
// progress fails at once, and nothing more is asked, shown or started.
//
// Questions and boxes go through the main window's TOperatorBoxes, so tests
// answer them.
#pragma once

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/protocol_client.h"

class QWindow;
class TDownloadVerifier;
class TOperatorBoxes;
class TTcpClient;
class TVela_grbutton;
class TVela_memo;
class TVela_progressbar;

inline constexpr const char* kUpdateHeader = "TarnholdUpdate";
inline constexpr const char* kUpdateInstaller = "TarnholdInstall.exe";
inline constexpr const char* kUpdateNotes = "TarnholdInstall.txt";
inline constexpr uint16_t kUpdatePort = 4995;

// What a check asks and where its files go; fixed when the dialog is made.
struct TSelfUpdateConfig {
  std::string Host = "localhost";
  uint16_t Port = kUpdatePort;
  std::string Header = kUpdateHeader;
  std::string InstallerName = kUpdateInstaller;
  std::string NotesName = kUpdateNotes;
  // The build of the running program.
  int64_t OwnBuild = 0;
  // Where the installer goes: the data folder, ending with '/'.
  std::string DownloadFolder;
  // Where the change notes go for the moment they are read, ending with
  // '/'; empty: a private temporary folder made for each check.
  std::string NotesFolder;
  // The release key the installer must be signed with (base64); empty: no
  // signature check.
  std::string PublicKey;
  std::chrono::milliseconds ConnectTimeout{15000};
  std::chrono::milliseconds ReadTimeout{30000};
};

// The dialog's values from the running program: update host and release
// key from the settings, own build from its version block, the data folder,
// and the user's templates folder for the notes (none when the user has no
// such folder).
TSelfUpdateConfig SelfUpdateConfigFromSettings();

class TSelfUpdateDialog : public QDialog {
  Q_OBJECT

 public:
  using TLauncher = std::function<bool(const std::string& path, std::string* error)>;

  TSelfUpdateDialog(TSelfUpdateConfig config, TOperatorBoxes& boxes, QWidget* owner = nullptr);
  ~TSelfUpdateDialog() override;

  // Runs Check unless one is running.
  void FormActivate();
  // One whole check: build, notes, installer, verification, the offer to
  // run it.
  void Check();

  // Appends "<long time>> text" to the memo, shows the text on the bar and
  // lets pending events run.
  void Log(const std::string& text);
  // "YES" is accepted; any other reply is refused and, unless quiet, logged
  // with its meaning.
  bool CheckReply(const std::string& reply, bool quiet);
  // The build of a file on the update server: the leading decimal digits of
  // the reply (0 when there are none). False when the server could not be
  // reached or refused; an error that broke the connection is kept for
  // EscapedError().
  bool GetBuild(const std::string& fileName, int64_t& build, bool quiet);
  // Fetches a file into `folder` (its bare name there when justName, else
  // the name joined with MergePath); `target` is where it went. Only a
  // complete download of the announced size stays on disk.
  bool DownloadFile(const std::string& fileName, const std::string& folder, std::string& target,
                    bool quiet, bool justName);

  bool Busy() const { return FBusy; }
  bool UpdateAvailable() const { return FUpdateAvailable; }
  // The installer was started: the program is to end.
  bool InstallerStarted() const { return FInstallerStarted; }
  const TSelfUpdateConfig& Config() const { return FConfig; }
  // Why the last request broke off (connection lost, time-out); empty when
  // it did not.
  const std::string& EscapedError() const { return FEscaped; }

  // Starts the downloaded installer; tests put a recorder here.
  TLauncher Launcher;

  TVela_progressbar* ProgressBar() const { return FProgressBar; }
  TVela_memo* LogMemo() const { return FLogMemo; }
  TVela_grbutton* CloseButton() const { return FCloseButton; }

  // Closing ("Close", Escape, the window's close button) while a check runs
  // breaks the check off first.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  enum class TAnswer { Accepted, Refused, Failed };

  TClientSettings Client() const;
  // Sends one request. Failed: no connection (logged unless quiet), a
  // connection that broke (kept for EscapedError()), or the dialog closed;
  // Refused: any reply but "YES", logged by CheckReply.
  TAnswer Request(TServerRequest& r, TRequestWord word, const std::string& fileName, bool quiet);
  // The same judgement of a reply that came already.
  TAnswer Judge(const TReply& reply, bool quiet);
  // The bar and caption of a download in progress.
  void Progress(int64_t written, int64_t expected);
  // Downloads and removes the change notes, showing notes of two or more
  // lines; nothing of it can end the check.
  void ChangeNotes();
  // Downloads, verifies and offers the installer; false when it was not
  // downloaded (its reason logged) or an error broke off the check.
  bool Installer();
  // Whether the update server accepts a connection (each request connects
  // anew; this only tells that it can be reached again).
  bool Reachable();
  // Ends a check whose request broke off: busy cleared, then the error box.
  void EndWithError();
  void Escape(std::string error);
  void OnFocusWindowChanged(QWindow* now);

  TSelfUpdateConfig FConfig;
  TOperatorBoxes& FBoxes;
  bool FBusy = false;
  bool FUpdateAvailable = false;
  bool FInstallerStarted = false;
  bool FCancelled = false;
  bool FOtherWindowActive = false;
  std::string FEscaped;
  // What runs now, so closing the dialog can break it off.
  TServerRequest* FRequest = nullptr;
  TDownloadVerifier* FVerifier = nullptr;
  TTcpClient* FProbe = nullptr;

  // Controls.
  TVela_progressbar* FProgressBar = nullptr;
  TVela_memo* FLogMemo = nullptr;
  TVela_grbutton* FCloseButton = nullptr;
};

// The "Update" command: shows the dialog modally over `owner` and returns
// when it closes; true when the installer was started and the program is to
// end.
bool RunUpdateDialog(QWidget* owner, TOperatorBoxes& boxes);
