/*
 * Runs one update check from start to end: it clears leftovers, fetches the server's message,
 * compares build and date, downloads and verifies the installer, and starts it if wanted. The
 * steps return Next or End, and Run() goes no further after an End. FAvailable carries the result
 * of the comparisons to the download; FDownloaded and FLaunch carry that of the download to
 * Finish(). Processing the view's events can call Cancel() in the middle of a step, so FCancelled
 * is tested again after calls that wait.
 */
#include "updater/update_session.h"

#include <sys/stat.h>

#include <cmath>
#include <utility>

#include "client/download_verifier.h"
#include "client/launcher.h"
#include "client/protocol_client.h"
#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "platform/datetime.h"
#include "platform/fileinfo.h"
#include "platform/formatsettings.h"

namespace {

constexpr const char* kUpdateFailed = "Update Failed";
constexpr const char* kDownloadFailed = "Download Failed";

int64_t FileSize(const std::string& path) {
  const TPathInfo info = PathInfo(path);
  // A missing file gives -1, which differs from the 0 of an empty one and matches no real size.
  return info.Exists ? info.Size : -1;
}

}  // namespace

std::string LogLineOf(const std::string& text) {
  return TimeToStr(Now()) + "> " + text;
}

TUpdateSession::TUpdateSession(TUpdateView& view, TSessionConfig config)
    : Launcher(LaunchDownloadedFile), FView(view), FConfig(std::move(config)) {}

TUpdateSession::~TUpdateSession() = default;

void TUpdateSession::Log(const std::string& text) {
  FView.AddLogLine(LogLineOf(text));
  // Cancel() may run inside this call, so a step that logs and then goes on must test FCancelled
  // again.
  FView.ProcessEvents();
}

void TUpdateSession::SetCaption(const std::string& caption) {
  FCaption = caption;
  FView.SetProgressCaption(caption);
}

void TUpdateSession::ConnectionError() {
  Log("Connection error on update check");
  SetCaption(kUpdateFailed);
}

// Each step calls this before it looks at the reply itself. A wrong password ends the session
// because the later requests would send the same one.
std::optional<TUpdateSession::TStep> TUpdateSession::Unanswered(const TReply& reply) {
  switch (reply.Status) {
    case TReplyStatus::WrongPassword:
      Log("Unauthorized access, Incorrect password");
      return TStep::End;
    case TReplyStatus::ConnectFailed:
    case TReplyStatus::ConnectionError:
    case TReplyStatus::Invalid:
      ConnectionError();
      return TStep::Next;
    case TReplyStatus::Accepted:
    case TReplyStatus::Refused:
      break;
  }
  return std::nullopt;
}

void TUpdateSession::ClearLeftovers(const std::string& installer) {
  if (const int removed = RemoveUnfinishedFiles(installer); removed > 0)
    Log("Removed the unfinished download of an earlier run (" + FileNamePart(installer) + ")");
}

void TUpdateSession::Cancel() {
  // The flag is set before the aborts, so the step sees it as soon as its waiting call returns.
  // During the download both pointers can be set, because the verifier is registered before the
  // request and stays so until the step ends.
  FCancelled = true;
  if (FRequest) FRequest->Abort();
  if (FVerifier) FVerifier->Abort();
}

TClientSettings TUpdateSession::Client() {
  TClientSettings s;
  s.Host = FConfig.Params.Host;
  s.Port = FConfig.Params.Port;
  s.Password = FConfig.Password;
  s.ConnectTimeout = FConfig.ConnectTimeout;
  s.ReadTimeout = FConfig.ReadTimeout;
  // This keeps the window responsive while a request waits, and lets a click on "Close" reach
  // Cancel().
  s.OnIdle = [this] { FView.ProcessEvents(); };
  return s;
}

void TUpdateSession::Run() {
  FRunning = true;
  FCancelled = false;
  FView.ClearLog();
  FView.SetProgressPosition(0);
  FAvailable = false;
  FLaunch = false;
  FLaunched = false;
  FNoServerBuild = false;
  FDownloaded.clear();
  const TUpdateParams& p = FConfig.Params;
  // Notes are logged after ClearLog(), which would otherwise wipe them.
  for (const std::string& note : p.Notes) Log(note);
  ClearLeftovers(FConfig.TargetFolder + "/" + FileNamePart(p.Installer));
  Log("Checking updates on " + p.Host + ":" + std::to_string(p.Port) + "..");

  bool ended = Message() == TStep::End;
  if (!ended && (p.Options & kOptionCompareBuild))
    ended = CompareNumber(TRequestWord::GetBuild, FConfig.Own.Build, true) == TStep::End;
  // The date is asked only when the build has not already shown an update; a build comparison that
  // failed with Next still leads here.
  if (!ended && !FAvailable && (p.Options & kOptionCompareDate))
    ended = CompareNumber(TRequestWord::GetDate, FConfig.Own.Date, false) == TStep::End;
  if (!ended && FAvailable) ended = Download() == TStep::End;
  // Also reached when a step failed with Next or no update was found; Finish() then only fills the
  // progress bar.
  if (!ended && !FCancelled) Finish();
  FRunning = false;
}

TUpdateSession::TStep TUpdateSession::Message() {
  if (FCancelled) return TStep::End;
  TServerRequest r(Client());
  // Registers the request in FRequest, so that Cancel() can abort it while Send() or ReadLine()
  // waits.
  TCurrent<TServerRequest> current(FRequest, &r);
  const TReply reply = r.Send(FConfig.Params.Header, TRequestWord::GetMessage,
                              FileNamePart(FConfig.Params.LocalFile));
  // Tested before the reply is judged, or an aborted request would be logged as a connection
  // error.
  if (FCancelled) return TStep::End;
  if (const auto step = Unanswered(reply)) return *step;
  if (!reply.Accepted()) {
    // No header and no file end the session; any other refusal only means
    // there is no message.
    const TRefusalTexts* refusal = RefusalTextsOf(reply.Word);
    if (refusal &&
        (refusal->Code == TReplyCode::NoHeader || refusal->Code == TReplyCode::NotFound)) {
      Log(refusal->Updater);
      SetCaption(kUpdateFailed);
      return TStep::End;
    }
    Log("No messages available");
    return TStep::Next;
  }
  std::string text;
  bool cut = false;
  // Lines are gathered until an empty one ends the message or AppendShownLine() reports the limit.
  // If the connection breaks first, the part already read is dropped and not shown.
  while (!cut) {
    const auto line = r.ReadLine();
    if (FCancelled) return TStep::End;
    if (!line) {
      ConnectionError();
      return TStep::Next;
    }
    if (line->empty()) break;
    cut = !AppendShownLine(text, *line, "\r\n");
  }
  // Closed before the message is shown, so the connection is not held while the box waits for its
  // OK.
  r.Close();
  if (text.empty()) {
    Log("Message was empty");
  } else {
    Log(cut ? "Message cut at 1 MiB" : "Message read succesfully");
    FView.ShowMessage(text);
  }
  return TStep::Next;
}

// Shared by the build and date checks. The step only sets FAvailable and never clears it, and a
// refusal or an unreadable number returns Next, so a failed build check does not prevent the date
// check.
TUpdateSession::TStep TUpdateSession::CompareNumber(TRequestWord word, int64_t own, bool isBuild) {
  if (FCancelled) return TStep::End;
  TServerRequest r(Client());
  TCurrent<TServerRequest> current(FRequest, &r);
  const TReply reply = r.Send(FConfig.Params.Header, word, FileNamePart(FConfig.Params.LocalFile));
  if (FCancelled) return TStep::End;
  if (const auto step = Unanswered(reply)) return *step;
  if (!reply.Accepted()) {
    Log("Invalid server response (" + reply.Word + ")");
    SetCaption(kUpdateFailed);
    return TStep::Next;
  }
  const auto line = r.ReadLine();
  if (FCancelled) return TStep::End;
  int64_t server = 0;
  // An empty line is accepted for a build only. A missing line fails the first test and is caught
  // by the next branch, so the line can be dereferenced after it.
  if (line && line->empty() && isBuild) {
    server = own;  // nothing to compare: no update
  } else if (!line || !ParseDecimal(*line, server)) {
    ConnectionError();
    return TStep::Next;
  }
  if (isBuild && (line->empty() || server == 0)) {
    // Otherwise a release published without a build would look like "no
    // update" for ever, with nothing to say why.
    const std::string name = FileNamePart(FConfig.Params.LocalFile);
    Log("The server has no build number for " + name + " (no version block in it, no " + name +
        ".build beside it)");
    FNoServerBuild = true;
    server = own;
  }
  // Strictly less: own build 117 against 118 on the server is an update, 118 against 118 is not.
  // An own value of 0, when unknown, is below any positive answer.
  if (own < server) {
    Log("There is update available");
    FAvailable = true;
  } else {
    Log("No update available");
    SetCaption("No Update Available");
  }
  return TStep::Next;
}

TUpdateSession::TStep TUpdateSession::Download() {
  if (FCancelled) return TStep::End;
  const std::string name = FileNamePart(FConfig.Params.Installer);
  Log("Downloading " + name + "..");
  const auto chosen = FView.AskSaveFile(FConfig.TargetFolder + "/" + name);
  if (FCancelled) return TStep::End;
  if (!chosen) {
    Log("Updating interrupted");
    SetCaption("Interrupted");
    return TStep::End;
  }
  const std::string path = *chosen;
  // The user may have chosen another path than the one Run() already cleared.
  ClearLeftovers(path);

  // What the download will be checked against is asked first: once this
  // download has used up a header's limit, the server refuses the rest.
  TDownloadVerifier verifier(Client(), FConfig.Params.Header, name, FConfig.PublicKey);
  TCurrent<TDownloadVerifier> checking(FVerifier, &verifier);
  if (const TVerifyResult ready = verifier.Prepare(); !ready.Ok) {
    if (FCancelled) return TStep::End;
    Log(ready.Reason);
    SetCaption(kDownloadFailed);
    return TStep::Next;
  }

  // The installer arrives under a temporary name beside its own and takes
  // that name only once it is whole and verified: an earlier installer
  // stays until then, and a killed download never stands where a program
  // is expected (the next run clears its leftover away).
  TReplacingFile file;
  TDownloadTarget target;
  // Called with the announced size before any data is written. Returning false stops the download,
  // either for a cancel or because the temporary file could not be opened.
  target.Open = [&](int64_t size) {
    if (FCancelled) return false;
    FView.SetProgressPosition(10);
    SetCaption("Downloading " + SizeToText(size) + "..");
    FView.ProcessEvents();
    if (!file.Open(path)) return false;
    FView.SetProgressMax(static_cast<double>(size));
    return true;
  };
  target.Write = [&file](const char* data, size_t n) { return file.Write(data, n); };
  // Whatever did not arrive whole is removed with the temporary file.
  target.Discard = [&file] { file.Abandon(); };
  const auto progress = [this](int64_t done, int64_t) {
    FView.SetProgressPosition(static_cast<double>(done));
    // The total shown is read back from the view, where Open stored the announced size, not from
    // the callback's second argument.
    const auto max = static_cast<int64_t>(std::trunc(FView.ProgressMax()));
    SetCaption(SizeToText(done) + "/" + SizeToText(max));
    FView.ProcessEvents();
  };

  TServerRequest r(Client());
  TCurrent<TServerRequest> current(FRequest, &r);
  // The leading :: selects the client's free function; without it the name would mean this method.
  const TDownloadResult got = ::Download(r, FConfig.Params.Header, name, target, progress);
  r.Close();
  if (FCancelled) return TStep::End;
  const int64_t size = got.Size;
  // As this is the last step before Finish(), Next and End differ here only in whether Finish()
  // runs and fills the bar; FDownloaded is still empty in both cases.
  switch (got.Failure) {
    case TDownloadFailure::None:
      break;
    case TDownloadFailure::NotAccepted: {
      if (const auto step = Unanswered(got.Reply)) return *step;
      const TRefusalTexts* refusal = RefusalTextsOf(got.Reply.Word);
      if (refusal && refusal->Code == TReplyCode::CountUsedUp) {
        Log(refusal->Updater);
        return TStep::End;
      }
      Log("Invalid server response (" + got.Reply.Word + ")");
      SetCaption(kUpdateFailed);
      return TStep::End;
    }
    case TDownloadFailure::SizeRefused:
      Log("Error retrieving file size");
      SetCaption(kDownloadFailed);
      return TStep::End;
    case TDownloadFailure::NotASize:
      // An empty size line is treated as the server having no size to give, other text that is no
      // number as a broken connection.
      if (got.SizeLine.empty()) {
        Log("Error retrieving file size");
        SetCaption(kDownloadFailed);
        return TStep::End;
      }
      ConnectionError();
      return TStep::Next;
    case TDownloadFailure::NoSizeLine:
      ConnectionError();
      return TStep::Next;
    case TDownloadFailure::TargetFailed:
    case TDownloadFailure::Body:
      // Only a write error is a local fault that file.Error() can explain; the other body results
      // concern the connection.
      if (got.Failure == TDownloadFailure::Body && got.Body != TBodyResult::WriteError) {
        ConnectionError();
        return TStep::Next;
      }
      Log(file.Error());
      SetCaption(kDownloadFailed);
      return TStep::Next;
  }
  // Flushed first, so that the size check and the verification below read the complete data.
  if (!file.Flush()) {
    Log(file.Error());
    SetCaption(kDownloadFailed);
    return TStep::Next;
  }
  if (FileSize(file.TemporaryPath()) != size) {
    Log("Failed to download update");
    SetCaption(kDownloadFailed);
    return TStep::Next;
  }
  const TVerifyResult verified = verifier.Verify(file.TemporaryPath(), size);
  if (FCancelled) return TStep::End;
  if (!verified.Ok) {
    Log(verified.Reason + "; the file was deleted");
    SetCaption(kDownloadFailed);
    return TStep::Next;
  }
  struct stat st {};
  // Asked before Commit(), since afterwards the path exists in either case. lstat also counts a
  // symbolic link whose target is missing.
  const bool replacing = ::lstat(path.c_str(), &st) == 0;
  if (!file.Commit()) {
    Log(file.Error());
    SetCaption(kDownloadFailed);
    return TStep::Next;
  }
  if (replacing) Log("Existing file deleted");
  Log("File downloaded succesfully");
  SetCaption("Update Downloaded");
  // Set only after a successful Commit(); Finish() takes an empty value to mean that there is
  // nothing to start.
  FDownloaded = path;
  // Tests whether a decision was made, not its value: a preset false also skips the question.
  if (FConfig.Launch)
    FLaunch = *FConfig.Launch;
  else if (FConfig.Params.Options & kOptionAskLaunch)
    FLaunch = FView.AskYesNo("Do you want to launch downloaded file now?");
  // The question may have let Cancel() run, and then a Yes must not start anything.
  return FCancelled ? TStep::End : TStep::Next;
}

void TUpdateSession::Finish() {
  FView.SetProgressPosition(FView.ProgressMax());
  if (FDownloaded.empty()) return;
  const std::string name = FileNamePart(FDownloaded);
  if (!FLaunch) {
    Log(FConfig.Launch ? name + " not started (--launch starts it)" : name + " not started");
    return;
  }
  std::string error;
  // An empty Launcher counts as a failed launch, with no reason in the parentheses.
  if (Launcher && Launcher(FDownloaded, &error)) {
    FLaunched = true;
    Log("Started " + name);
    return;
  }
  Log("Failed to launch " + FileNamePart(FDownloaded) + " (" + error + ")");
  SetCaption("Launch Failed");
  FView.ShowError("Failed to launch " + FDownloaded + ": " + error);
}
