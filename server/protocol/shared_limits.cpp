#include "server/protocol/shared_limits.h"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>

namespace {

std::atomic<TSharedLimits*> Limits{nullptr};

}  // namespace

void SetSharedLimits(TSharedLimits* limits) {
  Limits.store(limits);
}

TSharedLimits* SharedLimits() {
  return Limits.load();
}

asio::awaitable<TSharedTake> TakeSharedUnit(const std::string& header) {
  TSharedLimits* limits = SharedLimits();
  if (limits == nullptr) {
    TSharedTake none;
    none.Why = "no cluster";
    co_return none;
  }
  auto home = co_await asio::this_coro::executor;
  // Built on async_initiate, as TTcpConnection::Blocking is (GCC 12 and
  // coroutine lambdas). The handler is shared, as std::function copies what
  // it holds and the handler moves only.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(TSharedTake)>(
      [limits, home](auto handler, std::string name) {
        using THandler = decltype(handler);
        auto shared = std::make_shared<THandler>(std::move(handler));
        limits->Take(name, [shared, home](TSharedTake outcome) {
          asio::post(home, [shared, outcome = std::move(outcome)]() mutable {
            std::move (*shared)(std::move(outcome));
          });
        });
      },
      asio::use_awaitable, header);
}
