#include "server/protocol/request_checks.h"

#include <fcntl.h>

#include <cerrno>

#include "client/protocol_words.h"
#include "server/metrics/server_metrics.h"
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

void TLimitUnit::Complete(const std::string& fileName, const std::string& address) {
  RegisterDownload(FHeader, FHeld, fileName, address, "GET");
  FHeld = false;
  FSharedHeld = false;
}

namespace {

TCheckVerdict Refusal(TCheckVerdict verdict, TReplyCode code, std::string logLine) {
  verdict.Next = TCheckVerdict::TNext::Refuse;
  verdict.Lines.push_back({CodeText(code), std::move(logLine)});
  return verdict;
}

// False, with the refusal's line added, when the home cannot be opened.
bool OpenHome(TResolvedRequest& r, TCheckVerdict& verdict) {
  if (r.Root.OpenKept(r.Home)) return true;
  verdict = Refusal(std::move(verdict), TReplyCode::ServerError,
                    r.Prefix + "> Failed to locate home for header (" + r.Home + ").");
  return false;
}

// The file the request names, opened beneath the home without reading it
// (O_PATH: no wait on a FIFO, no read permission needed to learn its size).
// Only a regular file passes; a folder, FIFO, device or socket, a link out
// of the home, or nothing at all is a file that does not exist.
bool OpenRequestedFile(TResolvedRequest& r) {
  r.File = r.Root.OpenAt(r.Beneath, O_PATH);
  const bool regular =
      r.File && ::fstat(r.File.Get(), &r.FileStatus) == 0 && S_ISREG(r.FileStatus.st_mode);
  if (!regular) r.File.Reset();
  return regular;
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
  const TRequest& q = r.Request;
  const bool inside = ResolveRequestPath(r.Home, q.FileName, r.Path, &r.Beneath);
  // A name that leads out of the home is shown as it was joined to it.
  if (!inside) r.Path = JoinRequestName(r.Home, q.FileName);
  r.Name = r.Path.substr(r.Path.rfind('/') + 1);
  if (!inside || (IsListing(q.Word) ? ListingLeavesHome(r) : !OpenRequestedFile(r)))
    return Refusal(std::move(verdict), TReplyCode::NotFound,
                   r.Prefix + "> File \"" + r.Path + "\" does not exist.");
  return verdict;
}

}  // namespace

TCheckVerdict CheckBeforePassword(TResolvedRequest& r) {
  const TRequest& q = r.Request;
  TCheckVerdict verdict;
  if (!HeaderExists(q.Header))
    return Refusal(std::move(verdict), TReplyCode::NoHeader,
                   q.PeerIP + ":" + q.PeerPort + "> Header check failed " + q.Header);
  r.Prefix = q.PeerIP + ":" + q.PeerPort + ":" + q.Header;

  r.Home = GetHeaderHome(q.Header);
  if (!OpenHome(r, verdict)) return verdict;

  verdict.Password = GetHeaderPassword(q.Header);
  if (!verdict.Password.empty()) {
    r.Root = TBeneathRoot();
    verdict.Next = TCheckVerdict::TNext::AskPassword;
    verdict.Lines.push_back(
        {CodeText(TReplyCode::Password), r.Prefix + "> Waiting for password.."});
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
                     r.Prefix + "> Too many password answers waiting for this address");
    if (!answer->Right)
      return Refusal(std::move(verdict), TReplyCode::ServerError,
                     r.Prefix + "> Incorrect password");
    if (!OpenHome(r, verdict)) return verdict;
    verdict.Lines.push_back({CodeText(TReplyCode::PasswordOk), r.Prefix + "> Password ok."});
  }

  // A download holds one unit of a limited header from here to its end, so
  // downloads in parallel never complete more often than the limit allows.
  // A cluster holds the limit in Redis: the session asks it for the unit.
  const int32_t limit = GetHeaderLimit(q.Header);
  if (limit > 0 && IsDownload(q.Word) && SharedLimits() != nullptr) {
    verdict.Next = TCheckVerdict::TNext::TakeUnit;
    return verdict;
  }
  if (limit == 0 || (IsDownload(q.Word) && !r.Unit.Reserve(q.Header)))
    return Refusal(std::move(verdict), TReplyCode::CountUsedUp,
                   r.Prefix + "> Download count exceeded.");
  return CheckPath(r, std::move(verdict));
}

TCheckVerdict CheckAfterUnit(TResolvedRequest& r, TCheckVerdict verdict, const TSharedTake& take) {
  using TOutcome = TSharedTake::TOutcome;
  verdict.Next = TCheckVerdict::TNext::GoOn;
  if (take.Outcome == TOutcome::UsedUp)
    return Refusal(std::move(verdict), TReplyCode::CountUsedUp,
                   r.Prefix + "> Download count exceeded.");
  if (take.Outcome == TOutcome::Unavailable)
    return Refusal(
        std::move(verdict), TReplyCode::ServerError,
        r.Prefix + "> Download refused: the header's limit is kept by the cluster, " + take.Why);
  r.Unit.Hold(take);
  return CheckPath(r, std::move(verdict));
}
