#include "server/protocol/shared_limits.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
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
  // Built on async_initiate and returned, not awaited in a coroutine of its
  // own, as TTcpConnection::Blocking is (GCC 12 and coroutine lambdas). The
  // handler is shared: std::function copies what it holds, and the handler
  // moves only.
  return asio::async_initiate<const asio::use_awaitable_t<>, void(TSharedTake)>(
      [](auto handler, std::string name) {
        auto home = asio::get_associated_executor(handler);
        using THandler = decltype(handler);
        auto shared = std::make_shared<THandler>(std::move(handler));
        auto resume = [shared, home](TSharedTake outcome) {
          asio::post(home, [shared, outcome = std::move(outcome)]() mutable {
            std::move (*shared)(std::move(outcome));
          });
        };
        TSharedLimits* limits = SharedLimits();
        if (limits == nullptr) {
          TSharedTake none;
          none.Why = "and this server is no cluster replica";
          return resume(std::move(none));
        }
        limits->Take(name, std::move(resume));
      },
      asio::use_awaitable, header);
}
