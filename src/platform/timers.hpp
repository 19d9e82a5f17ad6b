#pragma once
// Cancellable sleeps on the continuous and the uptime clock, as one
// injectable service: production code takes a `Timers&`, tests hand in the
// virtual timers of tests/support.
//
// Cancellation is Asio's per-operation cancellation: cancelling the awaiting
// coroutine (a TaskHandle, the losing side of `||`, a bound cancellation slot)
// ends the sleep early with SleepResult::cancelled. As everywhere in Asio, a
// coroutine that is already cancelled throws operation_aborted at its next
// co_await unless it turned that off with this_coro::throw_if_cancelled.
#include <boost/asio/awaitable.hpp>

#include "platform/clock.hpp"

namespace platform {

enum class SleepResult { elapsed, cancelled };

class Timers {
 public:
  virtual ~Timers() = default;
  // Keeps counting while the machine sleeps.
  virtual boost::asio::awaitable<SleepResult> sleepFor(ContinuousClock::duration duration) = 0;
  // Stops while the machine sleeps.
  virtual boost::asio::awaitable<SleepResult> sleepForUptime(UptimeClock::duration duration) = 0;
  // The clock these timers run on.
  virtual const Clock& clock() const = 0;
};

// Continuous sleeps on a CLOCK_BOOTTIME timer that looks at its clock at
// least once a second (so one ends at most that late after the machine
// wakes), uptime sleeps on a steady (CLOCK_MONOTONIC) timer. Both run on the
// awaiting coroutine's executor.
class SystemTimers final : public Timers {
 public:
  boost::asio::awaitable<SleepResult> sleepFor(ContinuousClock::duration duration) override;
  boost::asio::awaitable<SleepResult> sleepForUptime(UptimeClock::duration duration) override;
  const Clock& clock() const override { return clock_; }

 private:
  SystemClock clock_;
};

}  // namespace platform
