/*
 * Each waiting coroutine sleeps on a timer that never expires by itself, and `set` wakes it by
 * cancelling that timer on the coroutine's own executor.
 */
#include "agent/agent_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace agent {

namespace asio = boost::asio;

struct EndLatch::Waiter {
  explicit Waiter(asio::any_io_executor executor) : executor(executor), timer(executor, asio::steady_timer::time_point::max()) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
};

void EndLatch::set() {
  std::vector<std::shared_ptr<Waiter>> taken;
  {
    std::lock_guard guard(lock_);
    if (set_) return;
    set_ = true;
    taken.swap(waiters_);
  }
  // A timer is touched only on its own executor.
  for (auto& waiter : taken) asio::post(waiter->executor, [waiter] { waiter->timer.cancel(); });
}

asio::awaitable<void> EndLatch::wait() {
  auto executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(executor);
  {
    std::lock_guard guard(lock_);
    // Checked under the lock that adds the waiter, so a `set` on another thread is either seen
    // here or finds the waiter in the list.
    if (set_) co_return;
    waiters_.push_back(waiter);
  }
  // The cancellation arrives as a returned error code, not as an exception.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard guard(lock_);
  std::erase(waiters_, waiter);
}

}  // namespace agent
