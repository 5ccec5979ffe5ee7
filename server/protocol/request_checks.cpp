#include "server/protocol/request_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "pack/Vela_strings.h"
#include "server/metrics/server_metrics.h"
#include "server/protocol/kept_files.h"
#include "server/protocol/request_path.h"
#include "server/state/header_table.h"
#include "server/state/password_backoff.h"

bool SameSecret(const std::string& a, const std::string& b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

TLimitUnit::~TLimitUnit() {
  if (FHeld) CancelDownload(FHeader);
  if (FSharedHeld)
    if (TSharedLimits* limits = SharedLimits()) limits->GiveBack(FTicket);
}

void TLimitUnit::Hold(const TSharedTake& take) {
  using TOutcome = TSharedTake::TOutcome;
  if (take.Outcome != TOutcome::Taken && take.Outcome != TOutcome::Unlimited) return;
  FHeader = take.Header;
  FSharedHeld = take.Outcome == TOutcome::Taken;
  if (FSharedHeld) FTicket = take.Ticket;
}

bool TLimitUnit::Reserve(const std::string& header) {
  const TDownloadReservation r = ReserveDownload(header, &FHeader);
  FHeld = r == TDownloadReservation::Reserved;
  return r != TDownloadReservation::UsedUp;
}

bool TLimitUnit::Reserve(uint64_t header, int32_t limit) {
  FHeader = header;
  if (limit < 0) return true;
  const TDownloadReservation r = ReserveDownloadOf(header);
  if (r == TDownloadReservation::NoHeader) FHeader = 0;
  FHeld = r == TDownloadReservation::Reserved;
  return r != TDownloadReservation::UsedUp;
}

void TLimitUnit::Complete(const std::string& fileName, const std::string& address) {
  RegisterDownload(FHeader, FHeld, fileName, address, "GET");
  FHeld = false;
  FSharedHeld = false;
}

namespace {

// Whether the file just opened for the request is a regular file; its
// status is kept. Anything else is closed and counts as missing.
bool KeptIfRegular(TResolvedRequest& r) {
  const bool regular =
      r.File && ::fstat(r.File.Get(), &r.FileStatus) == 0 && S_ISREG(r.FileStatus.st_mode);
  if (!regular) {
    r.File.Reset();
    r.FileReadable = false;
  }
  return regular;
}

TCheckVerdict Refusal(TCheckVerdict verdict, TReplyCode code, std::string logLine) {
  verdict.Next = TCheckVerdict::TNext::Refuse;
  verdict.Lines.push_back({CodeText(code), std::move(logLine)});
  return verdict;
}

// False, with the refusal's line added, when the home cannot be opened.
bool OpenHome(TResolvedRequest& r, TCheckVerdict& verdict) {
  if (r.Root.OpenKept(r.Home)) return true;
  verdict = Refusal(std::move(verdict), TReplyCode::ServerError,
                    Concat({r.Prefix, "> Failed to locate home for header (", r.Home, ")."}));
  return false;
}

// The file the request names, opened beneath the home without reading it
// (O_PATH: no wait on a FIFO, no read permission needed to learn its size).
// Only a regular file passes; a folder, FIFO, device or socket, a link out
// of the home, or nothing at all is a file that does not exist. A download
// opens it for reading at once (non-blocking: no wait on a FIFO either),
// so the file sent is the one checked and is opened once; one the server
// may not read is looked at as the others are.
bool OpenRequestedFile(TResolvedRequest& r) {
  if (r.Word && IsDownload(*r.Word)) {
    r.File = r.Root.OpenAt(r.Beneath, O_RDONLY | O_NONBLOCK);
    r.FileReadable = r.File.Valid();
    if (r.File || errno == ENOENT || errno == ENOTDIR) return KeptIfRegular(r);
  }
  r.File = r.Root.OpenAt(r.Beneath, O_PATH);
  return KeptIfRegular(r);
}

// The words answered from the file's status alone, or by sending it.
bool AnsweredFromTheFile(TRequestWord word) {
  switch (word) {
    case TRequestWord::GetSize:
    case TRequestWord::GetDate:
    case TRequestWord::GetDateTime:
    case TRequestWord::GetCrc32:
    case TRequestWord::GetFile:
    case TRequestWord::Download:
      return true;
    default:
      return false;
  }
}

// A file directly in the home (no folder on the way) found by its path: one
// status call by name passes the links of the home's own name as opening the
// home does, and does not follow a link at the file's name, so a regular
// file it finds lies in the folder the home's name leads to now, beneath no
// link: what opening the home and the name beneath it would find, in one
// call instead of four. A download's small file is then the one this thread
// keeps open. False for anything else (a link, a folder, a missing name or
// home, a file that cannot be read, a large download), which the checks
// then take the long way, as they tell these apart.
bool FoundByPath(TResolvedRequest& r) {
  if (!r.Word || !AnsweredFromTheFile(*r.Word) || r.Home.empty()) return false;
  if (!ResolveRequestPath(r.Home, r.Request.FileName, r.Path, &r.Beneath)) return false;
  r.PathInside = true;
  if (r.Beneath.empty() || r.Beneath.find('/') != std::string::npos) return false;
  thread_local std::string path;
  path.assign(r.Home);
  if (path.back() != '/') path += '/';
  path += r.Beneath;
  struct stat status {};
  if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode))
    return false;
  if (IsDownload(*r.Word)) {
    if (status.st_size > kKeptFileSize) return false;
    r.KeptFile = OpenKeptFile(path, status);
    if (!r.KeptFile) return false;
  }
  r.FileStatus = status;
  r.Name.assign(r.Path, r.Path.rfind('/') + 1);
  r.ByPath = true;
  return true;
}

// A listing's folder that a link leads out of the home is a name outside
// it; one that is merely missing is the listing's own "ERR".
bool ListingLeavesHome(const TResolvedRequest& r) {
  const TFileDescriptor folder = r.Root.OpenAt(ContainingFolder(r.Beneath), O_PATH);
  return !folder && errno == EXDEV;
}

// The path step: the requested path must lead to a regular file inside the
// home, or, for a listing, to a folder no link leads out of the home.
TCheckVerdict CheckPath(TResolvedRequest& r, TCheckVerdict verdict) {
  if (r.ByPath) return verdict;
  const TRequest& q = r.Request;
  // Resolved already when the checks first tried the file by its path.
  const bool inside = r.PathInside || ResolveRequestPath(r.Home, q.FileName, r.Path, &r.Beneath);
  // A name that leads out of the home is shown as it was joined to it.
  if (!inside) r.Path = JoinRequestName(r.Home, q.FileName);
  r.Name.assign(r.Path, r.Path.rfind('/') + 1);
  if (!inside || (r.Word && IsListing(*r.Word) ? ListingLeavesHome(r) : !OpenRequestedFile(r)))
    return Refusal(std::move(verdict), TReplyCode::NotFound,
                   Concat({r.Prefix, "> File \"", r.Path, "\" does not exist."}));
  return verdict;
}

}  // namespace

TCheckVerdict CheckBeforePassword(TResolvedRequest& r) {
  const TRequest& q = r.Request;
  TCheckVerdict verdict;
  THeaderFacts header;
  if (!LookUpHeader(q.Header, header))
    return Refusal(std::move(verdict), TReplyCode::NoHeader,
                   Concat({q.PeerIP, ":", q.PeerPort, "> Header check failed ", q.Header}));
  r.Prefix = Concat({q.PeerIP, ":", q.PeerPort, ":", q.Header});
  r.HeaderId = header.Id;
  r.Home = std::move(header.Home);
  r.Limit = header.Limit;

  // A header without a password goes on at once, so its file may be found
  // now: the home it lies in exists then. One with a password has its home
  // checked before the prompt.
  const bool found = header.Password.empty() && FoundByPath(r);
  if (!found && !OpenHome(r, verdict)) return verdict;

  verdict.Password = std::move(header.Password);
  if (!verdict.Password.empty()) {
    r.Root = TBeneathRoot();
    verdict.Next = TCheckVerdict::TNext::AskPassword;
    verdict.Lines.push_back(
        {CodeText(TReplyCode::Password), Concat({r.Prefix, "> Waiting for password.."})});
  }
  return verdict;
}

TPasswordAnswer JudgePassword(const TRequest& request, const std::string& password,
                              const std::string& sent, std::chrono::steady_clock::time_point now) {
  TPasswordAnswer answer;
  const password_backoff::TTurn turn = password_backoff::WaitBeforeAnswer(request.PeerIP, now);
  if (!turn.Admitted) {
    answer.Admitted = false;
    return answer;
  }
  answer.Right = SameSecret(sent, password);
  if (!answer.Right) {
    password_backoff::WrongPassword(request.PeerIP, now);
    metrics::PasswordFailed();
  }
  answer.Wait = turn.Wait;
  return answer;
}

TCheckVerdict CheckAfterPassword(TResolvedRequest& r, const TPasswordAnswer* answer) {
  const TRequest& q = r.Request;
  TCheckVerdict verdict;
  if (answer != nullptr) {
    if (!answer->Admitted)
      return Refusal(std::move(verdict), TReplyCode::ServerError,
                     Concat({r.Prefix, "> Too many password answers waiting for this address"}));
    if (!answer->Right)
      return Refusal(std::move(verdict), TReplyCode::ServerError,
                     Concat({r.Prefix, "> Incorrect password"}));
    if (!OpenHome(r, verdict)) return verdict;
    verdict.Lines.push_back(
        {CodeText(TReplyCode::PasswordOk), Concat({r.Prefix, "> Password ok."})});
    // The client took its time: the limit is the header's now.
    r.Limit = GetHeaderLimit(q.Header);
  }

  // A download holds one unit of a limited header from here to its end, so
  // downloads in parallel never complete more often than the limit allows.
  // A cluster holds the limit in Redis: the session asks it for the unit.
  const int32_t limit = r.Limit;
  const bool download = r.Word && IsDownload(*r.Word);
  if (limit > 0 && download && SharedLimits() != nullptr) {
    verdict.Next = TCheckVerdict::TNext::TakeUnit;
    return verdict;
  }
  // Without a password the request goes on at once and its header is the
  // one just looked up; after one the header is looked up by name again.
  if (limit == 0 || (download && !(answer == nullptr ? r.Unit.Reserve(r.HeaderId, limit)
                                                     : r.Unit.Reserve(q.Header))))
    return Refusal(std::move(verdict), TReplyCode::CountUsedUp,
                   Concat({r.Prefix, "> Download count exceeded."}));
  return CheckPath(r, std::move(verdict));
}

TCheckVerdict CheckAfterUnit(TResolvedRequest& r, TCheckVerdict verdict, const TSharedTake& take) {
  using TOutcome = TSharedTake::TOutcome;
  verdict.Next = TCheckVerdict::TNext::GoOn;
  if (take.Outcome == TOutcome::UsedUp)
    return Refusal(std::move(verdict), TReplyCode::CountUsedUp,
                   Concat({r.Prefix, "> Download count exceeded."}));
  if (take.Outcome == TOutcome::Unavailable)
    return Refusal(
        std::move(verdict), TReplyCode::ServerError,
        Concat({r.Prefix, "> Download refused: the header's limit is kept by the cluster, ",
                take.Why}));
  r.Unit.Hold(take);
  return CheckPath(r, std::move(verdict));
}
