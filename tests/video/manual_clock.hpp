/*
 * Holds time as one nanosecond count that tests set or advance by hand; the continuous and uptime
 * clocks both read it, so they cannot drift apart, and the constants below convert milliseconds
 * and seconds into it.
 */
#pragma once
#include <chrono>
#include <cstdint>

#include "platform/clock.hpp"

namespace video::testing {

// A clock that moves only when told to.
class ManualClock final : public platform::Clock {
 public:
  explicit ManualClock(std::uint64_t uptimeNanos = 0) : now_(uptimeNanos) {}

  void set(std::uint64_t uptimeNanos) { now_ = uptimeNanos; }
  void advance(std::uint64_t nanos) { now_ += nanos; }
  std::uint64_t nanos() const { return now_; }

  platform::ContinuousClock::time_point continuousNow() const override {
    return platform::ContinuousClock::time_point(std::chrono::nanoseconds(now_));
  }
  platform::UptimeClock::time_point uptimeNow() const override {
    return platform::UptimeClock::time_point(std::chrono::nanoseconds(now_));
  }
  // Wall time stays at its epoch whatever set() and advance() do.
  platform::WallClock::time_point wallNow() const override { return {}; }

 private:
  std::uint64_t now_;
};

inline constexpr std::uint64_t ms = 1'000'000;
inline constexpr std::uint64_t sec = 1'000'000'000;

}  // namespace video::testing
