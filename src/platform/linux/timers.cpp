#include <sys/timerfd.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>

#include "platform/timers.hpp"

namespace asio = boost::asio;

namespace platform {

namespace {

itimerspec oneShot(std::chrono::nanoseconds duration) {
  // A zero it_value disarms a timerfd, so the shortest sleep is 1 ns.
  auto nanos = std::max<std::int64_t>(duration.count(), 1);
  itimerspec expiry{};
  expiry.it_value.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
  expiry.it_value.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
  return expiry;
}

}  // namespace

asio::awaitable<SleepResult> SystemTimers::sleepFor(ContinuousClock::duration duration) {
  auto executor = co_await asio::this_coro::executor;
  if (duration <= ContinuousClock::duration::zero()) co_return SleepResult::elapsed;
  int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    // Without a timerfd the sleep still ends, only not across a suspend.
    asio::steady_timer timer(executor, duration);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return ec ? SleepResult::cancelled : SleepResult::elapsed;
  }
  asio::posix::stream_descriptor descriptor(executor, fd);
  auto expiry = oneShot(duration);
  ::timerfd_settime(fd, 0, &expiry, nullptr);
  for (;;) {
    auto [ec] = co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
    if (ec) co_return SleepResult::cancelled;
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) == sizeof expirations) co_return SleepResult::elapsed;
    if (errno != EAGAIN && errno != EINTR) co_return SleepResult::elapsed;
  }
}

asio::awaitable<SleepResult> SystemTimers::sleepForUptime(UptimeClock::duration duration) {
  auto executor = co_await asio::this_coro::executor;
  if (duration <= UptimeClock::duration::zero()) co_return SleepResult::elapsed;
  asio::steady_timer timer(executor, duration);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ec ? SleepResult::cancelled : SleepResult::elapsed;
}

}  // namespace platform
