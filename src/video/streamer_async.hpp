#pragma once
// Small awaitable helpers of the streamer: blocking platform calls on the
// work executor, and completion-callback APIs as awaitables.
//
// g++ 12 miscompiles lambdas with captures and temporaries with destructors
// inside a co_await expression, so every awaitable here is built first and
// then awaited by name.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/executor.hpp"

namespace video::detail {

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> callNow(F f) {
  co_return f();
}

// Runs `f` on `executor` and resumes the caller on its own executor.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(platform::Executor executor, F f) {
  using R = std::invoke_result_t<F&>;
  auto work = callNow(std::move(f));
  auto hop = platform::runOn<R>(std::move(executor), std::move(work));
  if constexpr (std::is_void_v<R>) {
    co_await std::move(hop);
  } else {
    co_return co_await std::move(hop);
  }
}

// `start(done)` begins, on `executor`, an operation that calls `done` once
// with its result from any thread; the caller resumes on its own executor.
template <typename Result, typename Start>
boost::asio::awaitable<Result> awaitCallback(platform::Executor executor, Start start) {
  auto initiation = [executor, start = std::move(start)](auto handler) mutable {
    using Handler = decltype(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    boost::asio::post(executor, [start = std::move(start), shared]() mutable {
      start(std::function<void(const Result&)>([shared](const Result& result) {
        auto resume = boost::asio::get_associated_executor(*shared);
        boost::asio::post(resume, [shared, result]() mutable { std::move(*shared)(result); });
      }));
    });
  };
  auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
      std::move(initiation), boost::asio::use_awaitable);
  co_return co_await std::move(operation);
}

}  // namespace video::detail
