#include "server/protocol/session.h"

#include <memory>
#include <utility>

#include "client/protocol_words.h"
#include "pack/Vela_strings.h"
#include "platform/tcpconnection.h"
#include "server/metrics/server_metrics.h"
#include "server/protocol/file_server.h"
#include "server/protocol/request_checks.h"
#include "server/protocol/requests.h"
#include "server/protocol/shared_limits.h"
#include "server/state/log_queue.h"
#include "server/state/password_backoff.h"

namespace {

// A place in the password back-off's queue, given up however the session
// leaves it.
class TWaiter {
 public:
  explicit TWaiter(std::string address) : FAddress(std::move(address)) {}
  ~TWaiter() { password_backoff::EndWait(FAddress); }
  TWaiter(const TWaiter&) = delete;
  TWaiter& operator=(const TWaiter&) = delete;

 private:
  std::string FAddress;
};

// Counts the request for the metrics however the session ends: with the
// reply it got, and for its header once the header is known to exist.
class TCounted {
 public:
  explicit TCounted(const TResolvedRequest& r) : FRequest(r) {}
  ~TCounted() {
    static const std::string kNone;
    metrics::RequestAnswered(FRequest.Request.Word, FRequest.Reply,
                             FRequest.Prefix.empty() ? kNone : FRequest.Request.Header);
  }
  TCounted(const TCounted&) = delete;
  TCounted& operator=(const TCounted&) = delete;

 private:
  const TResolvedRequest& FRequest;
};

// The session once its request has come.
asio::awaitable<void> Answer(TFileServer& server, TTcpConnection& c, TResolvedRequest& r) {
  TCheckVerdict verdict = CheckBeforePassword(r);
  if (verdict.Next == TCheckVerdict::TNext::AskPassword) {
    // The home is not held meanwhile (the client may take its time, and its
    // answer may wait), and a waiting answer ends with its client.
    const TCheckLine& prompt = verdict.Lines.front();
    AddLog(prompt.LogLine);
    c.WriteLn(prompt.Reply);
    const std::string sent = co_await c.ReadLn();
    const TPasswordAnswer answer =
        JudgePassword(r.Request, verdict.Password, sent, std::chrono::steady_clock::now());
    if (answer.Wait.count() > 0) {
      TWaiter waiter(r.Request.PeerIP);
      co_await c.WaitWhilePeerStays(answer.Wait);
    }
    verdict = CheckAfterPassword(r, &answer);
    if (answer.Admitted && !answer.Right) r.Reply = metrics::kWrongPassword;
  } else if (verdict.Next == TCheckVerdict::TNext::GoOn) {
    verdict = CheckAfterPassword(r, nullptr);
  }
  if (verdict.Next == TCheckVerdict::TNext::TakeUnit) {
    // A cluster's limit: the coroutine waits for Redis's answer, the I/O
    // thread does not.
    const TSharedTake take = co_await TakeSharedUnit(r.Request.Header);
    verdict = CheckAfterUnit(r, std::move(verdict), take);
  }
  if (verdict.Next == TCheckVerdict::TNext::Refuse && r.Reply.empty())
    r.Reply = verdict.Lines.back().Reply;
  for (const TCheckLine& line : verdict.Lines) {
    co_await c.WriteLnNow(line.Reply);
    AddLog(line.LogLine);
  }
  if (verdict.Next == TCheckVerdict::TNext::Refuse) co_return;

  r.Reply = "YES";
  if (co_await DispatchRequest(server, c, r)) co_return;

  r.Reply = "UCM";
  co_await c.WriteLnNow(CodeText(TReplyCode::NotUnderstood));
  AddLog(Concat({r.Prefix, "> Unregognized command ", r.Request.Word}));
}

}  // namespace

asio::awaitable<void> RunSession(TFileServer& server, TTcpConnection& c) {
  // The listener has gathered the request's lines already (RequestLines),
  // so they are nearly always taken without a wait (and without a
  // coroutine each); the values of the answer take room only once they are
  // read.
  std::string header, word, fileName;
  if (!c.TakeLine(header)) header = co_await c.ReadLn();
  if (!header.empty()) {
    if (!c.TakeLine(word)) word = co_await c.ReadLn();
    if (!c.TakeLine(fileName)) fileName = co_await c.ReadLn();
  }
  TRequest request;
  request.Header = std::move(header);
  request.Word = std::move(word);
  request.FileName = std::move(fileName);
  request.PeerIP = c.PeerIP();
  request.PeerPort = std::to_string(c.PeerPort());
  // On the heap rather than in the frame: a frame that large is no longer
  // one of the allocator's quickly recycled sizes.
  auto resolved = std::make_unique<TResolvedRequest>(std::move(request));
  const TCounted counted(*resolved);
  co_await Answer(server, c, *resolved);
}
