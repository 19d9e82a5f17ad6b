#pragma once
// Real time, sped up: timers that really wait, on clocks that run `factor`
// times faster than the kernel's. For tests of code that meets real sockets
// and servers (so virtual time cannot stand still while they answer) but
// whose waits are long: with a factor of 10 a 5 s time-out is half a second
// of real waiting, and the code under test still sees, and logs, 5 s.
//
//   auto timers = std::make_shared<support::ScaledTimers>(10);
//   co_await timers->sleepFor(5s);   // returns after 0.5 s
#include <chrono>

#include "platform/clock.hpp"
#include "platform/timers.hpp"

namespace support {

class ScaledClock final : public platform::Clock {
 public:
  explicit ScaledClock(double factor);
  platform::ContinuousClock::time_point continuousNow() const override;
  platform::UptimeClock::time_point uptimeNow() const override;
  platform::WallClock::time_point wallNow() const override;
  double factor() const { return factor_; }

 private:
  std::chrono::nanoseconds scaledSinceStart() const;
  double factor_;
  std::chrono::steady_clock::time_point realStart_;
  platform::ContinuousClock::time_point continuousStart_;
  platform::UptimeClock::time_point uptimeStart_;
  platform::WallClock::time_point wallStart_;
};

class ScaledTimers final : public platform::Timers {
 public:
  explicit ScaledTimers(double factor) : clock_(factor) {}
  boost::asio::awaitable<platform::SleepResult> sleepFor(platform::ContinuousClock::duration duration) override;
  boost::asio::awaitable<platform::SleepResult> sleepForUptime(platform::UptimeClock::duration duration) override;
  const platform::Clock& clock() const override { return clock_; }

 private:
  std::chrono::nanoseconds real(std::chrono::nanoseconds scaled) const;
  ScaledClock clock_;
  platform::SystemTimers system_;
};

}  // namespace support
