/*
 * Moves simulated time and wakes sleeping coroutines, the one with the least time left first. A
 * sleep puts a waiter in a shared list and suspends; moving time picks the next due waiter, sets
 * the clock to its moment, fires it and polls the io_context, and the woken coroutine takes itself
 * off the list. The scaled timers share only the clock type: they shorten each duration and really
 * wait. Nothing here locks, so sleeping and moving time belong on one thread.
 */
#include "support/virtual_time.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace support {

VirtualClock::VirtualClock()
    : continuous_(std::chrono::seconds(1000)),
      uptime_(std::chrono::seconds(1000)),
      wall_(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1)) {}

// Only the two machine clocks take `machineTime`; the delegated constructor leaves the wall clock
// at its usual start.
VirtualClock::VirtualClock(std::chrono::nanoseconds machineTime) : VirtualClock() {
  continuous_ = platform::ContinuousClock::time_point(machineTime);
  uptime_ = platform::UptimeClock::time_point(machineTime);
}

VirtualClock::VirtualClock(Running running)
    : factor_(running.factor),
      realStart_(std::chrono::steady_clock::now()),
      continuous_(platform::ContinuousClock::now()),
      uptime_(platform::UptimeClock::now()),
      wall_(platform::WallClock::now()) {}

// The scaled real time since construction, which the readers add to the stored times. At factor
// 10, 0.5 s of real time gives 5 s; at factor 0 it is zero, so only advance and suspend move the
// clock.
std::chrono::nanoseconds VirtualClock::running() const {
  if (factor_ == 0) return {};
  const std::chrono::duration<double, std::nano> real = std::chrono::steady_clock::now() - realStart_;
  return std::chrono::nanoseconds(std::int64_t(real.count() * factor_));
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  continuous_ += duration;
  uptime_ += duration;
  wall_ += std::chrono::duration_cast<platform::WallClock::duration>(duration);
}

void VirtualClock::suspend(std::chrono::nanoseconds duration) {
  continuous_ += duration;
  wall_ += std::chrono::duration_cast<platform::WallClock::duration>(duration);
}

// A sleeping coroutine parks on a timer that never expires by itself; firing
// cancels that timer with `fired` set, a cancellation of the coroutine
// cancels it without.
struct VirtualTimers::Waiter {
  // The timer's expiry is the latest time there is, so only a cancel ends the wait.
  explicit Waiter(asio::any_io_executor executor) : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool continuous = true;
  // Counted on the clock that `continuous` selects, so it means nothing against the other clock.
  std::chrono::nanoseconds deadline{};
  std::uint64_t sequence = 0;
  bool fired = false;
};

VirtualTimers::VirtualTimers(asio::io_context& io, VirtualClock& clock) : io_(io), clock_(clock) {}
VirtualTimers::~VirtualTimers() = default;

asio::awaitable<platform::SleepResult> VirtualTimers::sleepFor(platform::ContinuousClock::duration duration) {
  return sleep(true, duration);
}

asio::awaitable<platform::SleepResult> VirtualTimers::sleepForUptime(platform::UptimeClock::duration duration) {
  return sleep(false, duration);
}

asio::awaitable<platform::SleepResult> VirtualTimers::sleep(bool continuous, std::chrono::nanoseconds duration) {
  auto executor = co_await asio::this_coro::executor;
  // Nothing to wait for: returns without suspending and never enters the list.
  if (duration <= std::chrono::nanoseconds::zero()) co_return platform::SleepResult::elapsed;
  auto waiter = std::make_shared<Waiter>(executor);
  waiter->continuous = continuous;
  waiter->deadline = (continuous ? clock_.continuousNow().time_since_epoch() : clock_.uptimeNow().time_since_epoch()) +
                     duration;
  waiter->sequence = nextSequence_++;
  waiters_.push_back(waiter);
  // as_tuple hands the cancel error back as a value. As an exception it would skip the erase below
  // and leave a dead waiter in the list.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::erase(waiters_, waiter);
  co_return waiter->fired ? platform::SleepResult::elapsed : platform::SleepResult::cancelled;
}

// Compares time left, not deadlines, because a suspend moves the clocks apart. With continuous at
// 4600 s and uptime at 1000 s, deadlines of 4610 and 1005 leave 10 s and 5 s, so the uptime waiter
// is chosen. With none inside `limit` it returns null and a zero wait.
std::shared_ptr<VirtualTimers::Waiter> VirtualTimers::nextDue(std::chrono::nanoseconds limit,
                                                              std::chrono::nanoseconds& wait) const {
  std::shared_ptr<Waiter> best;
  std::chrono::nanoseconds bestWait{};
  for (const auto& w : waiters_) {
    // A fired waiter stays listed until its coroutine resumes; it must not be chosen again.
    if (w->fired) continue;
    auto now = w->continuous ? clock_.continuousNow().time_since_epoch() : clock_.uptimeNow().time_since_epoch();
    // An overdue deadline counts as zero left, so the clock is never moved backwards.
    auto remaining = std::max(w->deadline - now, std::chrono::nanoseconds::zero());
    if (remaining > limit) continue;
    if (!best || remaining < bestWait || (remaining == bestWait && w->sequence < best->sequence)) {
      best = w;
      bestWait = remaining;
    }
  }
  wait = bestWait;
  return best;
}

void VirtualTimers::fire(const std::shared_ptr<Waiter>& waiter) {
  // Must be set before the coroutine can resume, since it is all that tells a firing from a
  // cancellation.
  waiter->fired = true;
  waiter->timer.cancel();
  runUntilIdle();
}

void VirtualTimers::runUntilIdle() {
  // A poll that runs out of work stops the context, and a stopped context runs nothing until
  // restarted.
  io_.restart();
  io_.poll();
}

void VirtualTimers::advance(std::chrono::nanoseconds duration) {
  // Lets freshly spawned coroutines reach their sleeps first, so their deadlines count from the
  // time before the move.
  runUntilIdle();
  auto left = duration;
  // Sleeps of 2 s and 5 s under advance(5s): the first fires after 2 s with 3 s left, the second
  // after those 3 s. A 1 s sleep begun by the first on waking falls due in between and fires
  // there.
  for (;;) {
    std::chrono::nanoseconds wait{};
    auto waiter = nextDue(left, wait);
    if (!waiter) break;
    clock_.advance(wait);
    left -= wait;
    fire(waiter);
  }
  clock_.advance(left);
  runUntilIdle();
}

void VirtualTimers::suspend(std::chrono::nanoseconds duration) {
  runUntilIdle();
  // The whole jump comes before any firing, so woken coroutines read the time after the sleep.
  clock_.suspend(duration);
  // On wake every continuous timer now due fires, earliest deadline first.
  for (;;) {
    std::chrono::nanoseconds wait{};
    auto waiter = nextDue(std::chrono::nanoseconds::zero(), wait);
    if (!waiter) break;
    fire(waiter);
  }
}

std::size_t VirtualTimers::pendingCount() const {
  return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(), [](auto& w) { return !w->fired; }));
}

std::chrono::nanoseconds ScaledTimers::real(std::chrono::nanoseconds scaled) const {
  // Needs a factor other than 0, as it divides by it.
  return std::chrono::nanoseconds(std::int64_t(double(scaled.count()) / clock_.factor()));
}

boost::asio::awaitable<platform::SleepResult> ScaledTimers::sleepFor(platform::ContinuousClock::duration duration) {
  co_return co_await system_.sleepFor(real(duration));
}

boost::asio::awaitable<platform::SleepResult> ScaledTimers::sleepForUptime(platform::UptimeClock::duration duration) {
  co_return co_await system_.sleepForUptime(real(duration));
}

}  // namespace support
