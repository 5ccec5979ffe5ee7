/*
 * Runs a Redis connection as chains of Asio callbacks, and offers a blocking client on top. After
 * a successful connect, a read chain and a timer chain start and renew themselves until the link
 * ends. Sending appends bytes to FOut and a handler to FWaiting in the same order, which is what
 * lets a reply find its handler without any id. A failure of an open link goes through Fail, which
 * clears FOpen, so callbacks that complete later see that and return. TRedisClient gets its
 * blocking calls by running the loop itself until its handler has fired.
 */
#include "server/cluster/redis_link.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

// The constructor is private, so a link starts out owned by a shared_ptr; shared_from_this in the
// methods below depends on that.
std::shared_ptr<TRedisLink> TRedisLink::Create(asio::io_context& loop) {
  return std::shared_ptr<TRedisLink>(new TRedisLink(loop));
}

TRedisLink::TRedisLink(asio::io_context& loop)
    : FLoop(loop), FResolver(loop), FSocket(loop), FTimer(loop) {}

TRedisLink::~TRedisLink() = default;

void TRedisLink::Connect(const std::string& host, uint16_t port, TConnectHandler done) {
  auto self = shared_from_this();
  auto finished = std::make_shared<bool>(false);
  // Both the timer and the connect path end here, and `finished` lets the first one through, so
  // `done` runs once. The captured `self` keeps the link alive while either is pending.
  auto finish = [this, self, finished, done](const std::string& error) {
    if (*finished) return;
    *finished = true;
    FTimer.cancel();
    // FEnded may already be set although the connect succeeded, when Close ran while its
    // completion was on the way. The socket is then closed again and `done` hears "closed".
    if (!error.empty() || FEnded) {
      FEnded = true;
      std::error_code ignored;
      FSocket.close(ignored);
      done(error.empty() ? "closed" : error);
      return;
    }
    FOpen = true;
    std::error_code ignored;
    // Small commands go out at once instead of being held back to be merged. A failure here costs
    // only latency, so it is ignored.
    FSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
    Read();
    Watch();
    // Commands sent while the link was still connecting have collected in FOut and go out now.
    if (!FOut.empty()) Write();
    done({});
  };
  FTimer.expires_after(ConnectTimeout);
  FTimer.async_wait([this, self, finish](const std::error_code& ec) {
    if (ec) return;
    FResolver.cancel();
    std::error_code ignored;
    FSocket.close(ignored);
    finish("no connection within " + std::to_string(ConnectTimeout.count()) + " ms");
  });
  FResolver.async_resolve(
      host, std::to_string(port),
      [this, self, finish](const std::error_code& ec, asio::ip::tcp::resolver::results_type found) {
        if (ec) return finish(ec == asio::error::operation_aborted ? "closed" : ec.message());
        asio::async_connect(FSocket, found,
                            [finish](const std::error_code& error, const asio::ip::tcp::endpoint&) {
                              finish(error ? error.message() : std::string());
                            });
      });
}

void TRedisLink::Send(const std::vector<std::string>& args, TReplyHandler onReply) {
  if (FEnded) {
    // Posted rather than called, so a handler does not run inside the caller's own Send.
    asio::post(FLoop, [onReply = std::move(onReply)] { onReply(nullptr); });
    return;
  }
  FOut += FormatCommand(args);
  // The clock starts here, not at the write, so time spent queued behind another write or the
  // connect counts towards ReplyTimeout.
  FWaiting.push_back({std::move(onReply), std::chrono::steady_clock::now()});
  // During a write the bytes just stay in FOut; the write's completion calls Write again and sends
  // what has gathered as one block.
  if (FOpen && !FWriteBusy) Write();
}

void TRedisLink::Close() {
  Fail("closed", false);
}

void TRedisLink::Write() {
  if (FOut.empty() || !FOpen) return;
  FWriteBusy = true;
  // The running write points into FWriting, so that string must not change until completion. New
  // commands grow FOut meanwhile.
  FWriting.swap(FOut);
  FOut.clear();
  auto self = shared_from_this();
  asio::async_write(FSocket, asio::buffer(FWriting),
                    [this, self](const std::error_code& ec, size_t) {
                      FWriteBusy = false;
                      FWriting.clear();
                      if (!FOpen) return;
                      if (ec) return Fail("cannot write to Redis: " + ec.message(), true);
                      Write();
                    });
}

void TRedisLink::Read() {
  auto self = shared_from_this();
  FSocket.async_read_some(asio::buffer(FIn), [this, self](const std::error_code& ec, size_t n) {
    if (!FOpen) return;
    if (ec) {
      return Fail(ec == asio::error::eof ? "Redis closed the connection"
                                         : "cannot read from Redis: " + ec.message(),
                  true);
    }
    std::string why;
    if (!FReader.Feed(std::string_view(FIn.data(), n), &why))
      return Fail("Redis sent what is no Redis protocol (" + why + ")", true);
    // One read may bring several replies or part of one. Whole ones are handed out here, and an
    // unfinished rest stays in FReader until more bytes come.
    for (;;) {
      bool ok = true;
      std::optional<TRedisValue> reply = FReader.Next(ok, &why);
      if (!ok) return Fail("Redis sent what is no Redis protocol (" + why + ")", true);
      if (!reply) break;
      Dispatch(std::move(*reply));
      // The handler may have called Close, or Dispatch may have failed the link; replies still in
      // the reader are then dropped.
      if (!FOpen) return;
    }
    Read();
  });
}

void TRedisLink::Dispatch(TRedisValue reply) {
  // With OnPush set, arrays that do not start with "message", such as the answer to SUBSCRIBE,
  // still go to the waiting handler. Without it, a "message" array counts as an ordinary reply.
  if (OnPush) {
    const std::vector<TRedisValue>* items = reply.AsArray();
    if (items != nullptr && !items->empty() && (*items)[0].Is("message")) {
      OnPush(std::move(reply));
      return;
    }
  }
  if (FWaiting.empty()) return Fail("Redis sent a reply nobody asked for", true);
  // Taken off the queue before the call, because the handler may itself call Send or Close, and
  // both change FWaiting. The reply it gets is a local, valid only during the call.
  TReplyHandler handler = std::move(FWaiting.front().Handler);
  FWaiting.pop_front();
  handler(&reply);
}

void TRedisLink::Watch() {
  FTimer.expires_after(std::chrono::milliseconds(250));
  auto self = shared_from_this();
  FTimer.async_wait([this, self](const std::error_code& ec) {
    if (ec || !FOpen) return;
    // Handlers wait in sending order, so the front one is the oldest and checking it is enough.
    // With a tick of 250 ms and the default 3000 ms, a missing reply is noticed after roughly 3000
    // to 3250 ms.
    if (!FWaiting.empty() &&
        std::chrono::steady_clock::now() - FWaiting.front().Sent > ReplyTimeout)
      return Fail("Redis gave no reply within " + std::to_string(ReplyTimeout.count()) + " ms",
                  true);
    Watch();
  });
}

void TRedisLink::Fail(const std::string& why, bool tell) {
  if (FEnded) return;
  const bool wasOpen = FOpen;
  FEnded = true;
  FOpen = false;
  std::error_code ignored;
  FResolver.cancel();
  FTimer.cancel();
  FSocket.close(ignored);
  std::deque<TWaiting> waiting;
  // The flags are already set and the queue is emptied first, so a handler that calls Send gets a
  // posted nullptr and does not disturb this loop.
  waiting.swap(FWaiting);
  for (TWaiting& w : waiting) w.Handler(nullptr);
  // Comes after the handlers. A link that was not open yet reports through Connect's `done`
  // instead.
  if (tell && wasOpen && OnFailure) OnFailure(why);
}

namespace {

bool Failed(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

TRedisClient::~TRedisClient() {
  // Close cancels what is pending; running the loop then lets those callbacks finish and drop
  // their references to the link.
  if (FLink) FLink->Close();
  FLoop.run();
}

bool TRedisClient::Connect(const TRedisAddress& address, std::string* error) {
  FLink = TRedisLink::Create(FLoop);
  FLink->OnFailure = [this](const std::string& why) { FFailure = why; };
  bool done = false;
  std::string why;
  FLink->Connect(address.Host, address.Port, [&](const std::string& e) {
    why = e;
    done = true;
  });
  while (!done && FLoop.run_one() > 0) {
  }
  if (!why.empty() || !done) return Failed(error, why.empty() ? "no connection" : why);
  // Without a user this is the one-argument AUTH. An empty password skips the step even when a
  // user is set.
  if (!address.Password.empty()) {
    std::vector<std::string> auth = {"AUTH"};
    if (!address.User.empty()) auth.push_back(address.User);
    auth.push_back(address.Password);
    const std::optional<TRedisValue> r = Run(auth, error);
    if (!r) return false;
    if (!r->Is("OK")) return Failed(error, "Redis refused the password (" + r->Describe() + ")");
  }
  // A new connection starts in database 0, so that one needs no SELECT.
  if (address.Db != 0) {
    const std::optional<TRedisValue> r = Run({"SELECT", std::to_string(address.Db)}, error);
    if (!r) return false;
    if (!r->Is("OK")) return Failed(error, "Redis refused the database (" + r->Describe() + ")");
  }
  return true;
}

std::optional<TRedisValue> TRedisClient::Run(const std::vector<std::string>& args,
                                             std::string* error) {
  std::optional<TRedisValue> reply;
  if (!FLink) {
    Failed(error, "not connected");
    return reply;
  }
  bool done = false;
  FLink->Send(args, [&](const TRedisValue* r) {
    // Copied, since the pointer ends with the callback. An error reply counts as a reply here, and
    // the caller has to check for it.
    if (r != nullptr) reply = *r;
    done = true;
  });
  while (!done && FLoop.run_one() > 0) {
  }
  // Fail calls the handler before OnFailure, but both run within one run_one, so FFailure is
  // already filled in here.
  if (!reply) Failed(error, FFailure.empty() ? "the connection to Redis was lost" : FFailure);
  return reply;
}
