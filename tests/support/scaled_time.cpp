/*
 * Speeds time up by a factor: the clocks add scaled elapsed time to their starting readings, and
 * the timers divide a requested wait by the same factor before really sleeping, so the two agree.
 */
#include "support/scaled_time.hpp"

namespace support {

ScaledClock::ScaledClock(double factor)
    : factor_(factor),
      realStart_(std::chrono::steady_clock::now()),
      continuousStart_(platform::ContinuousClock::now()),
      uptimeStart_(platform::UptimeClock::now()),
      wallStart_(platform::WallClock::now()) {}

std::chrono::nanoseconds ScaledClock::scaledSinceStart() const {
  const std::chrono::duration<double, std::nano> real = std::chrono::steady_clock::now() - realStart_;
  // With a factor of 10, 0.5 s of real time since construction gives 5 s here.
  return std::chrono::nanoseconds(std::int64_t(real.count() * factor_));
}

platform::ContinuousClock::time_point ScaledClock::continuousNow() const { return continuousStart_ + scaledSinceStart(); }
platform::UptimeClock::time_point ScaledClock::uptimeNow() const { return uptimeStart_ + scaledSinceStart(); }
platform::WallClock::time_point ScaledClock::wallNow() const {
  return wallStart_ + std::chrono::duration_cast<platform::WallClock::duration>(scaledSinceStart());
}

std::chrono::nanoseconds ScaledTimers::real(std::chrono::nanoseconds scaled) const {
  // The inverse of the clock's scaling: 5 s at a factor of 10 becomes 0.5 s. The factor must not
  // be zero.
  return std::chrono::nanoseconds(std::int64_t(double(scaled.count()) / clock_.factor()));
}

boost::asio::awaitable<platform::SleepResult> ScaledTimers::sleepFor(platform::ContinuousClock::duration duration) {
  co_return co_await system_.sleepFor(real(duration));
}

boost::asio::awaitable<platform::SleepResult> ScaledTimers::sleepForUptime(platform::UptimeClock::duration duration) {
  co_return co_await system_.sleepForUptime(real(duration));
}

}  // namespace support
