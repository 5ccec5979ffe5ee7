#include "server/session.h"

#include <memory>
#include <utility>

#include "client/protocol_words.h"
#include "platform/tcpconnection.h"
#include "server/file_server.h"
#include "server/log_queue.h"
#include "server/password_backoff.h"
#include "server/request_checks.h"
#include "server/requests.h"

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
  } else if (verdict.Next == TCheckVerdict::TNext::GoOn) {
    verdict = CheckAfterPassword(r, nullptr);
  }
  for (const TCheckLine& line : verdict.Lines) {
    co_await c.WriteLnNow(line.Reply);
    AddLog(line.LogLine);
  }
  if (verdict.Next == TCheckVerdict::TNext::Refuse) co_return;

  if (co_await DispatchRequest(server, c, r)) co_return;

  co_await c.WriteLnNow(CodeText(TReplyCode::NotUnderstood));
  AddLog(r.Prefix + "> Unregognized command " + r.Request.Word);
}

}  // namespace

asio::awaitable<void> FileServer1Execute(TFileServer& server, TTcpConnection& c) {
  // The listener has gathered the request's lines already (RequestLines);
  // the values of the answer take room only once they are read.
  std::string header = co_await c.ReadLn();
  std::string word, fileName;
  if (!header.empty()) {
    word = co_await c.ReadLn();
    fileName = co_await c.ReadLn();
  }
  TRequest request;
  request.Header = std::move(header);
  request.Word = std::move(word);
  request.FileName = std::move(fileName);
  request.PeerIP = c.PeerIP();
  request.PeerPort = std::to_string(c.PeerPort());
  auto resolved = std::make_unique<TResolvedRequest>(std::move(request));
  co_await Answer(server, c, *resolved);
}
