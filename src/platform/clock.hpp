#pragma once
// The three clocks of the host. Every service takes its clock injected, so
// tests run on virtual time.
//
// - continuous: keeps counting while the machine sleeps (CLOCK_BOOTTIME)
// - uptime:     stops while the machine sleeps (CLOCK_MONOTONIC)
// - wall:       calendar time (std::chrono::system_clock)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace platform {

struct ContinuousClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ContinuousClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
  }
};

struct UptimeClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<UptimeClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return time_point(duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
  }
};

using WallClock = std::chrono::system_clock;

// Reads of all three clocks; the real one asks the kernel, a virtual one
// (tests/support) is advanced by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual ContinuousClock::time_point continuousNow() const = 0;
  virtual UptimeClock::time_point uptimeNow() const = 0;
  virtual WallClock::time_point wallNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  ContinuousClock::time_point continuousNow() const override { return ContinuousClock::now(); }
  UptimeClock::time_point uptimeNow() const override { return UptimeClock::now(); }
  WallClock::time_point wallNow() const override { return WallClock::now(); }
};

// Seconds since 2001-01-01 00:00:00 UTC, the epoch of stored dates.
inline constexpr std::int64_t referenceDateUnixSeconds = 978307200;
inline double secondsSinceReferenceDate(WallClock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - double(referenceDateUnixSeconds);
}
// Stored dates come from files and settings that may be damaged: a date
// beyond what the clock can count is held at the clock's nearest end, and
// one that is not a number at all reads as the reference date.
inline WallClock::time_point fromReferenceDate(double seconds) {
  using Seconds = std::chrono::duration<double>;
  if (std::isnan(seconds)) seconds = 0;
  const Seconds unix(seconds + double(referenceDateUnixSeconds));
  if (unix <= std::chrono::duration_cast<Seconds>(WallClock::duration::min())) return WallClock::time_point::min();
  if (unix >= std::chrono::duration_cast<Seconds>(WallClock::duration::max())) return WallClock::time_point::max();
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(unix));
}

}  // namespace platform
