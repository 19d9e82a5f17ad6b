#include "pairing/forgotten_device_links.hpp"

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/executor.hpp"

namespace pairing::ForgottenDeviceLinks {

namespace asio = boost::asio;

namespace {

// One suspended caller, resumed by the first opening only.
class Gate {
 public:
  using Handler = asio::any_completion_handler<void()>;
  template <typename H>
  void arm(H handler, const asio::any_io_executor& fallback) {
    std::lock_guard guard(lock_);
    executor_ = asio::get_associated_executor(handler, fallback);
    waiting_.emplace(std::move(handler));
  }
  void open() {
    std::optional<Handler> handler;
    asio::any_io_executor executor;
    {
      std::lock_guard guard(lock_);
      handler.swap(waiting_);
      executor = executor_;
    }
    if (!handler) return;
    asio::post(executor, [h = std::move(*handler)]() mutable { std::move(h)(); });
  }

 private:
  std::mutex lock_;
  std::optional<Handler> waiting_;
  asio::any_io_executor executor_;
};

asio::awaitable<void> runCounted(Operation operation, std::shared_ptr<Gate> gate,
                                 std::shared_ptr<std::atomic<std::size_t>> remaining) {
  co_await operation();
  if (remaining->fetch_sub(1) == 1) gate->open();
}

asio::awaitable<void> openAfter(std::shared_ptr<Gate> gate, platform::ContinuousClock::duration limit,
                                platform::Timers& timers) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto slept = co_await timers.sleepFor(limit);
  (void)slept;
  gate->open();
}

asio::awaitable<void> runThenOpen(Operation operation, std::shared_ptr<Gate> gate, platform::TaskHandle timer) {
  co_await operation();
  gate->open();
  timer.cancel();
}

// The initiations live in plain functions: a closure built inside a
// co_await expression is destroyed twice by this compiler.
asio::awaitable<void> startAll(asio::any_io_executor executor, std::vector<Operation> operations) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [executor, operations = std::move(operations)](auto handler) mutable {
        auto gate = std::make_shared<Gate>();
        gate->arm(std::move(handler), executor);
        auto remaining = std::make_shared<std::atomic<std::size_t>>(operations.size());
        if (operations.empty()) gate->open();
        for (auto& operation : operations) {
          platform::spawnTask(executor, runCounted(std::move(operation), gate, remaining));
        }
      },
      asio::use_awaitable);
}

// Every notice at once; resumes when all have finished.
asio::awaitable<void> runAll(std::vector<Operation> operations) {
  auto executor = co_await asio::this_coro::executor;
  auto all = startAll(executor, std::move(operations));
  co_await std::move(all);
}

asio::awaitable<void> startRace(asio::any_io_executor executor, platform::ContinuousClock::duration limit,
                                Operation operation, platform::Timers& timers) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [executor, limit, &timers, operation = std::move(operation)](auto handler) mutable {
        auto gate = std::make_shared<Gate>();
        gate->arm(std::move(handler), executor);
        auto timer = platform::spawnTask(executor, openAfter(gate, limit, timers));
        platform::spawnTask(executor, runThenOpen(std::move(operation), gate, timer));
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> waitAtMost(platform::ContinuousClock::duration limit, Operation operation,
                                 platform::Timers& timers) {
  auto executor = co_await asio::this_coro::executor;
  auto race = startRace(executor, limit, std::move(operation), timers);
  co_await std::move(race);
}

asio::awaitable<void> closeAll(std::vector<Operation> notices, std::vector<Operation> closes,
                               platform::ContinuousClock::duration limit, platform::Timers& timers) {
  if (!notices.empty()) {
    Operation all = [notices = std::move(notices)]() mutable -> asio::awaitable<void> {
      return runAll(std::move(notices));
    };
    auto bounded = waitAtMost(limit, std::move(all), timers);
    co_await std::move(bounded);
  }
  for (auto& close : closes) co_await close();
}

}  // namespace pairing::ForgottenDeviceLinks
