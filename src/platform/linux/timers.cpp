#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/timers.hpp"

namespace asio = boost::asio;

namespace platform {

namespace {

// A timer on the continuous clock, kept in Asio's own timer queue rather
// than on a timerfd of its own (a descriptor, its registration and five
// system calls per sleep). The reactor waits on CLOCK_MONOTONIC, which
// stands still while the machine sleeps, so no single wait is longer than
// `longestWait`: after a wake the clock is read again within that time, and
// a deadline that passed while the machine slept fires then.
struct ContinuousWaitTraits {
  static constexpr ContinuousClock::duration longestWait = std::chrono::seconds(1);
  static ContinuousClock::duration to_wait_duration(const ContinuousClock::duration& d) {
    return std::min(d, longestWait);
  }
  static ContinuousClock::duration to_wait_duration(const ContinuousClock::time_point& t) {
    return to_wait_duration(t - ContinuousClock::now());
  }
};
using ContinuousTimer = asio::basic_waitable_timer<ContinuousClock, ContinuousWaitTraits>;

}  // namespace

asio::awaitable<SleepResult> SystemTimers::sleepFor(ContinuousClock::duration duration) {
  auto executor = co_await asio::this_coro::executor;
  if (duration <= ContinuousClock::duration::zero()) co_return SleepResult::elapsed;
  ContinuousTimer timer(executor, duration);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ec ? SleepResult::cancelled : SleepResult::elapsed;
}

asio::awaitable<SleepResult> SystemTimers::sleepForUptime(UptimeClock::duration duration) {
  auto executor = co_await asio::this_coro::executor;
  if (duration <= UptimeClock::duration::zero()) co_return SleepResult::elapsed;
  asio::steady_timer timer(executor, duration);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ec ? SleepResult::cancelled : SleepResult::elapsed;
}

}  // namespace platform
