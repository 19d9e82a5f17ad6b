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
#include <optional>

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
// The widest span, either side of 2001, that a stored or received date may
// take: about 250 years, well inside the 292 years of nanoseconds a time
// point holds either side of 1970, so no damaged file or hostile peer can make
// the conversion overflow.
inline constexpr double referenceDateLimitSeconds = 8e9;
// The one conversion of a stored or received date: nothing for a value no
// calendar date can have (not finite, or centuries away). Whole seconds are
// taken from 2001 first, so a date goes into a file and back without the
// rounding of a double that counts from 1970.
inline std::optional<WallClock::time_point> fromReferenceDate(double seconds) {
  if (!(seconds >= -referenceDateLimitSeconds && seconds <= referenceDateLimitSeconds)) return std::nullopt;
  return WallClock::time_point(std::chrono::seconds(referenceDateUnixSeconds)) +
         std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace platform
