/*
 * Runs one update check as a straight sequence on the GUI thread: ask for the installer's build
 * number, compare it with the program's own, then show the change notes, download the installer,
 * verify it and offer to run it. Network waits and log lines process Qt events along the way, so
 * the operator can close the dialog in the middle of a step. FBusy keeps a second check from
 * starting inside the first, FCancelled tells the steps to unwind without messages, and FEscaped
 * carries an error up to Check, which has it shown in a box.
 */
#include "server/gui/update_dialog.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <climits>
#include <filesystem>
#include <utility>
#include <vector>

#include "client/download_verifier.h"
#include "client/launcher.h"
#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/datetime.h"
#include "platform/fileinfo.h"
#include "platform/formatsettings.h"
#include "platform/tcpclient.h"
#include "server/app/application.h"
#include "server/gui/operator_boxes.h"
#include "server/gui/window_look.h"
#include "server/state/settings.h"
#include "widgets/Vela_grbutton.h"
#include "widgets/Vela_memo.h"
#include "widgets/Vela_progressbar.h"

namespace {

constexpr int kClientWidth = 574;
constexpr int kClientHeight = 181;
constexpr int kBarHeight = 25;
constexpr int kCloseWidth = 46;

// The value of the leading decimal digits (0 when there are none); nullopt
// when they do not fit 64 bits.
std::optional<int64_t> LeadingNumber(const std::string& text) {
  int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const int64_t digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With v at 922337203685477580 a
    // next digit 7 gives exactly INT64_MAX and passes, while 8 lowers the limit to
    // 922337203685477579 and returns nullopt.
    if (v > (INT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// A size line as this dialog reads it: its leading digits; nothing when it
// is empty or they do not fit 64 bits.
bool ReadLeadingSize(const std::string& line, int64_t& size) {
  const std::optional<int64_t> v = LeadingNumber(line);
  if (line.empty() || !v) return false;
  size = *v;
  return true;
}

int64_t FileSize(const std::string& path) {
  const TPathInfo info = PathInfo(path);
  // A missing file gives -1, which equals no size read by ReadLeadingSize, so the comparison after
  // a download fails for it.
  return info.Exists ? info.Size : -1;
}

// A folder only this user can enter, for the notes of one check; empty when
// none can be made.
std::string MakePrivateFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnhold-notes-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

TSelfUpdateConfig SelfUpdateConfigFromSettings() {
  TSelfUpdateConfig c;
  c.Host = GetUpdateHost();
  c.Port = static_cast<uint16_t>(GetUpdatePort());
  c.PublicKey = GetUpdatePublicKey();
  int32_t build = 0;
  ProgramVersionLabel(&build);
  c.OwnBuild = build;
  c.DownloadFolder = WithTrailingSlash(GetPath());
  const std::string templates = SpecialFolderPath(CSIDL_TEMPLATES);
  if (!templates.empty()) c.NotesFolder = WithTrailingSlash(templates);
  return c;
}

TSelfUpdateDialog::TSelfUpdateDialog(TSelfUpdateConfig config, TOperatorBoxes& boxes,
                                     QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      Launcher(LaunchDownloadedFile),
      FConfig(std::move(config)),
      FBoxes(boxes) {
  setWindowTitle("Lodestar [03102009]");
  SetFixedWindowSize(*this, QSize(kClientWidth, kClientHeight), false);
  SetWindowLook(this);

  FProgressBar = new TVela_progressbar(this);
  FProgressBar->setGeometry(0, 0, kClientWidth, kBarHeight);
  FProgressBar->SetMin(0);
  FProgressBar->SetMax(100);
  FProgressBar->SetSteps(25);
  FProgressBar->SetBorderWidth(2);
  FProgressBar->SetColorBorder(clGray);
  FProgressBar->SetColorStart(clLime);
  FProgressBar->SetColorEnd(clRed);
  FProgressBar->SetColorBack(clBlack);
  TFont barFont = WindowFont(16, clWhite);
  barFont.Font.setBold(true);
  FProgressBar->SetFont(barFont);
  FProgressBar->SetAlignment(taCenter);

  const int below = kClientHeight - kBarHeight;
  FLogMemo = new TVela_memo(this);
  FLogMemo->setGeometry(0, kBarHeight, kClientWidth - kCloseWidth, below);
  FLogMemo->setFrameShape(QFrame::NoFrame);
  FLogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  FLogMemo->SetMaxLines(0);
  FLogMemo->SetColor(clWhite);
  FLogMemo->SetMouseOverColor(clWhite);
  FLogMemo->SetFont(WindowFont());
  FLogMemo->SetFontMouseOver(WindowFont());
  // A log to read: the check writes it, the operator does not.
  FLogMemo->setReadOnly(true);

  FCloseButton = MakeGradientButton(this, "Close");
  FCloseButton->setFixedSize(kCloseWidth, below);
  FCloseButton->move(kClientWidth - kCloseWidth, kBarHeight);
  FCloseButton->OnClick = [this](QObject*) { close(); };

  // The signal reports every focus change in the program, so the handler sorts out which ones
  // concern this dialog.
  connect(qApp, &QGuiApplication::focusWindowChanged, this,
          &TSelfUpdateDialog::OnFocusWindowChanged);
}

TSelfUpdateDialog::~TSelfUpdateDialog() = default;

// --- window events ---

void TSelfUpdateDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window coming back from the minimised state is no new showing.
  if (e->spontaneous()) return;
  // Cleared so that the focus this showing brings does not count as a return from another window;
  // otherwise the same showing could start two checks.
  FOtherWindowActive = false;
  // Window managers differ in whether and when they activate a new window;
  // the check starts once the dialog is up either way.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) FormActivate();
  });
}

// A new check starts whenever the dialog becomes the active window again
// after another window of the program was; the boxes the check itself opens
// do not count, and neither does a window of another program.
void TSelfUpdateDialog::OnFocusWindowChanged(QWindow* now) {
  QWindow* mine = windowHandle();
  if (!mine || !isVisible()) return;
  if (now == mine) {
    if (!FOtherWindowActive) return;
    // Cleared before the timer runs, so one return from another window queues one check.
    FOtherWindowActive = false;
    QTimer::singleShot(0, this, [this] {
      if (isVisible()) FormActivate();
    });
    return;
  }
  // Qt reports null when no window of this program has the focus, which is how a switch to another
  // program looks.
  if (!now) return;
  // Climbs from the new window through its owners. A box opened over this dialog leads back to it
  // and leaves the flag alone.
  for (QWindow* w = now; w; w = w->transientParent())
    if (w == mine) return;
  FOtherWindowActive = true;
}

void TSelfUpdateDialog::done(int result) {
  // The check is still running further down this same call stack when a close arrives, so it
  // cannot be waited for. FCancelled is set before the aborts: the errors they cause then find it
  // set and are dropped by Escape and Judge.
  if (FBusy) {
    FCancelled = true;
    if (FRequest) FRequest->Abort();
    if (FVerifier) FVerifier->Abort();
    if (FProbe) FProbe->Abort();
  }
  QDialog::done(result);
}

void TSelfUpdateDialog::FormActivate() {
  // A timer from showEvent or a focus change can fire while a running check processes events; it
  // must not start a second check on the same members.
  if (FBusy) return;
  FUpdateAvailable = false;
  Check();
  // The installer replaces the program; the dialog makes way for the
  // shut-down.
  if (FInstallerStarted && isVisible()) accept();
}

// --- operations ---

void TSelfUpdateDialog::Log(const std::string& text) {
  FLogMemo->AddLine(TimeToStr(Now()) + "> " + text);
  FLogMemo->ScrollToBottom();
  FProgressBar->SetCaption(text);
  // Handlers run here, including a close, so FCancelled can change during a call to Log and a
  // value tested before it may be out of date.
  QApplication::processEvents();
}

bool TSelfUpdateDialog::CheckReply(const std::string& reply, bool quiet) {
  if (ParseReplyCode(reply) == TReplyCode::Yes) return true;
  if (quiet) return false;
  const TRefusalTexts* refusal = RefusalTextsOf(reply);
  Log(refusal && refusal->SelfUpdate ? refusal->SelfUpdate : "Unknown response from server");
  return false;
}

TClientSettings TSelfUpdateDialog::Client() const {
  TClientSettings s;
  s.Host = FConfig.Host;
  s.Port = FConfig.Port;
  // A header that asks for a password cannot be used: its "PAS" is refused
  // like any other unknown answer.
  s.Password.reset();
  s.ConnectTimeout = FConfig.ConnectTimeout;
  s.ReadTimeout = FConfig.ReadTimeout;
  s.OnIdle = [] { QApplication::processEvents(); };
  return s;
}

void TSelfUpdateDialog::Escape(std::string error) {
  // After a cancel the broken connection is the operator's own doing, so no error box follows.
  if (!FCancelled) FEscaped = std::move(error);
}

TSelfUpdateDialog::TAnswer TSelfUpdateDialog::Request(TServerRequest& r, TRequestWord word,
                                      const std::string& fileName, bool quiet) {
  return Judge(r.Send(FConfig.Header, word, fileName), quiet);
}

TSelfUpdateDialog::TAnswer TSelfUpdateDialog::Judge(const TReply& reply, bool quiet) {
  // The order matters: a cancel hides all that follows, a failed connection is at most logged, and
  // a broken exchange goes to Escape. Only a reply that was accepted or refused is judged by its
  // word.
  if (FCancelled) return TAnswer::Failed;
  if (reply.Status == TReplyStatus::ConnectFailed) {
    if (!quiet) Log("Failed to connect.");
    return TAnswer::Failed;
  }
  if (reply.Status != TReplyStatus::Accepted && reply.Status != TReplyStatus::Refused) {
    Escape(reply.Error);
    return TAnswer::Failed;
  }
  return CheckReply(reply.Word, quiet) ? TAnswer::Accepted : TAnswer::Refused;
}

bool TSelfUpdateDialog::GetBuild(const std::string& fileName, int64_t& build, bool quiet) {
  TServerRequest r(Client());
  TCurrent<TServerRequest> current(FRequest, &r);
  if (Request(r, TRequestWord::GetBuild, fileName, quiet) != TAnswer::Accepted) return false;
  const auto line = r.ReadLine();
  if (!line) {
    Escape("The build number of " + fileName + " did not arrive: " + r.Error());
    return false;
  }
  // Digits beyond 64 bits still name a build newer than any.
  build = LeadingNumber(*line).value_or(INT64_MAX);
  return true;
}

bool TSelfUpdateDialog::DownloadFile(const std::string& fileName, const std::string& folder,
                                     std::string& target, bool quiet, bool justName) {
  // An empty target tells ChangeNotes that there is nothing to delete.
  target.clear();
  if (folder.empty() || fileName.empty() || FConfig.Header.empty()) {
    if (!quiet) Log("Insufficient request data");
    return false;
  }
  // With justName the folders in a file name are dropped: "sub/setup.exe" lands directly in
  // folder.
  target = justName ? WithTrailingSlash(folder) + FileNamePart(fileName) : MergePath(folder, fileName);
  const std::string name = FileNamePart(target);

  std::string error;
  const TDownloadTarget file = NewFileTarget(target, error);
  // The copy gets a wrapped Open, and file keeps the original for the wrapper to call. Failures
  // leave their text in error, which is read again when the body cannot be written.
  TDownloadTarget into = file;
  into.Open = [&](int64_t size) {
    if (FCancelled) return false;
    if (!quiet) Log("Downloading " + name + "..");
    const std::string where = FolderPart(target);
    std::error_code ec;
    std::filesystem::create_directories(where, ec);
    if (ec) {
      Log("Cannot create target folder " + where + ".");
      return false;
    }
    if (file.Open(size)) return true;
    if (!quiet) Log("Cannot create " + target + " (" + error + ")");
    return false;
  };
  const auto progress = [this](int64_t written, int64_t expected) { Progress(written, expected); };

  TServerRequest r(Client());
  TCurrent<TServerRequest> current(FRequest, &r);
  const TDownloadResult got =
      Download(r, FConfig.Header, fileName, into, progress, ReadLeadingSize);
  r.Close();
  switch (got.Failure) {
    case TDownloadFailure::None:
      break;
    case TDownloadFailure::NotAccepted:
      // Judge logs the reason; the second line is added for a refusal, not for a failed
      // connection, which has had its own message.
      if (Judge(got.Reply, quiet) == TAnswer::Refused && !quiet) Log("Failed to download " + name);
      return false;
    case TDownloadFailure::NoSizeLine:
      if (!FCancelled) Escape("The size of " + name + " did not arrive: " + r.Error());
      return false;
    case TDownloadFailure::SizeRefused:
    case TDownloadFailure::NotASize:
      if (!FCancelled && !quiet) Log("Failed to read " + name + " filesize");
      return false;
    case TDownloadFailure::TargetFailed:
      return false;
    case TDownloadFailure::Body:
      // Only a whole file stays: half an installer must never be taken for
      // one (the routine has removed what arrived).
      if (FCancelled || got.Body == TBodyResult::Aborted) return false;
      // A write error is local and its text is in error; the other broken bodies are connection
      // errors and go to Escape.
      if (got.Body == TBodyResult::WriteError) {
        if (!quiet) Log(error);
        return false;
      }
      Escape("The download of " + name + " broke off: " + r.Error());
      return false;
  }
  // Compares the file on disk with the announced size, so a file that has vanished or differs is
  // not reported as completed.
  if (FileSize(target) != got.Size) {
    ::unlink(target.c_str());
    if (!quiet) Log("Error downloading " + name);
    return false;
  }
  if (!quiet) Log(name + " completed (" + SizeToText(got.Size) + ")");
  return true;
}

void TSelfUpdateDialog::Progress(int64_t written, int64_t expected) {
  FProgressBar->SetMax(static_cast<double>(expected));
  FProgressBar->SetCaption(SizeToText(written) + " of " + SizeToText(expected));
  FProgressBar->SetPosition(static_cast<double>(written));
  QApplication::processEvents();
}

bool TSelfUpdateDialog::Reachable() {
  TTcpClient probe;
  TCurrent<TTcpClient> current(FProbe, &probe);
  probe.ConnectTimeout = FConfig.ConnectTimeout;
  probe.OnIdle = [] { QApplication::processEvents(); };
  // Only connects and sends no request, so a server that is gone is noticed before the notes and
  // the installer are tried.
  const bool ok = probe.Connect(FConfig.Host, FConfig.Port);
  probe.Disconnect();
  if (!ok && !FCancelled) Log("Failed to connect.");
  return ok;
}

void TSelfUpdateDialog::ChangeNotes() {
  std::string privateFolder;
  std::string folder = FConfig.NotesFolder;
  if (folder.empty()) {
    privateFolder = MakePrivateFolder();
    if (privateFolder.empty()) return;
    folder = privateFolder + "/";
  }
  std::string target;
  // Quiet, since notes are optional: a server that refuses them leaves no message in the log.
  if (DownloadFile(FConfig.NotesName, folder, target, true, false) && !FCancelled) {
    std::vector<std::string> lines;
    // Notes of a single line are not shown; two lines or more are.
    if (LoadTextLines(target, lines) && lines.size() > 1) {
      Log("Change notes downloaded.");
      std::string text;
      // The break goes in once text has content, so empty lines at the top vanish: "", "A", "B"
      // becomes A and B.
      for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
      FBoxes.Inform(this, text);
    }
  }
  // Whatever happened, the notes do not stay; nothing of this step ends the
  // check.
  FEscaped.clear();
  if (!target.empty() && !privateFolder.empty()) {
    ::unlink(target.c_str());
  } else if (!target.empty() && !ShellDeleteFile(target, false, false, true)) {
    ::unlink(target.c_str());
  }
  if (!privateFolder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(privateFolder, ec);
  }
}

bool TSelfUpdateDialog::Installer() {
  const std::string& installer = FConfig.InstallerName;
  // What the download will be checked against is asked first: once this
  // download has used up a header's limit, the server refuses the rest.
  TDownloadVerifier verifier(Client(), FConfig.Header, installer, FConfig.PublicKey);
  TCurrent<TDownloadVerifier> checking(FVerifier, &verifier);
  if (const TVerifyResult ready = verifier.Prepare(); !ready.Ok) {
    if (FCancelled) return false;
    Log(ready.Reason);
    return false;
  }
  if (FCancelled) return false;

  std::string target;
  if (!DownloadFile(installer, FConfig.DownloadFolder, target, false, true)) return false;
  // Nothing may run the file before this succeeds. A close during verification also deletes it,
  // since an unverified installer must not stay behind.
  const TVerifyResult verified = verifier.Verify(target, FileSize(target));
  if (FCancelled || !verified.Ok) {
    ::unlink(target.c_str());
    if (!FCancelled) Log(verified.Reason + "; the file was deleted");
    return false;
  }

  const std::string name = FileNamePart(target);
  Log("Update Downloaded.");
  const bool run = FBoxes.Ask(this, "Run " + name + " now?");
  // A close while the question is open leaves the verified file in place; the result does not
  // matter, as Check looks at FCancelled before it.
  if (FCancelled) return true;
  if (run) {
    std::string error;
    if (Launcher && Launcher(target, &error)) {
      // The installer is left where it is: the program it started (a
      // script's interpreter, or the one the desktop opens a package with)
      // reads it after the start.
      FInstallerStarted = true;
      return true;
    }
    Log("Failed to launch " + name + " (" + error + ")");
    FBoxes.ShowError(this, "Failed to launch " + target + ": " + error);
    // True means downloaded, not started; false would make Check add that the download failed.
    return true;
  }
  const std::string where = FolderPart(target);
  Log("Update saved to " + where);
  FBoxes.Inform(this, "Update saved to\n" + where);
  return true;
}

void TSelfUpdateDialog::EndWithError() {
  // The request that broke off has closed its connection already.
  FBusy = false;
  // FBusy is down before the box opens, so closing the dialog from now on has no request to abort.
  FBoxes.ShowError(this, FEscaped);
}

void TSelfUpdateDialog::Check() {
  // Set before the first Log, which processes events and could otherwise let a second check in.
  // The other flags are reset here too, as the last check may have been cancelled.
  FBusy = true;
  FCancelled = false;
  FEscaped.clear();
  FUpdateAvailable = false;
  FProgressBar->SetPosition(0);
  FLogMemo->clear();
  Log("Checking updates on " + FConfig.Host + ":" + std::to_string(FConfig.Port) + "..");

  int64_t build = 0;
  // Three outcomes share the false: an escaped error goes to the box, a cancel stays silent, and a
  // refusal or failed connection adds a log line.
  if (!GetBuild(FConfig.InstallerName, build, false)) {
    if (!FEscaped.empty()) return EndWithError();
    if (!FCancelled) Log("Failed to retrieve build number.");
    FBusy = false;
    return;
  }
  // Equal builds are no update: with own build 120 the server's 120 reports none and 121 goes on.
  if (FConfig.OwnBuild < build) {
    Log("Update available (b" + std::to_string(build) + ").");
    FUpdateAvailable = true;
  } else {
    Log("No update available (b" + std::to_string(build) + ").");
  }

  if (FUpdateAvailable) {
    QApplication::processEvents();
    if (FCancelled) {
      FBusy = false;
      return;
    }
    if (!Reachable()) {
      if (!FCancelled) Log("Failed to re-connect.");
      FBusy = false;
      return;
    }
    ChangeNotes();
    // ChangeNotes has cleared its own errors, so an error found below comes from Installer.
    const bool downloaded = !FCancelled && Installer();
    if (!FEscaped.empty()) return EndWithError();
    if (FCancelled) {
      FBusy = false;
      return;
    }
    if (!downloaded) Log("Failed to download update.");
  }
  FProgressBar->SetPosition(FProgressBar->Max());
  FBusy = false;
}

bool RunUpdateDialog(QWidget* owner, TOperatorBoxes& boxes) {
  TSelfUpdateDialog dialog(SelfUpdateConfigFromSettings(), boxes, owner);
  dialog.exec();
  return dialog.InstallerStarted();
}
