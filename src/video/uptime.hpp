#pragma once
// Streaming counts time in unsigned nanoseconds of the monotonic uptime clock.
#include <cstdint>

#include "platform/clock.hpp"

namespace video {

using Nanos = std::uint64_t;

inline constexpr Nanos nanosPerMilli = 1'000'000;
inline constexpr Nanos nanosPerSecond = 1'000'000'000;

inline Nanos uptimeNanos(const platform::Clock& clock) {
  auto count = clock.uptimeNow().time_since_epoch().count();
  return count < 0 ? 0 : static_cast<Nanos>(count);
}

// now − then, or 0 when `then` is later: readings taken on different threads
// can arrive out of order, and a negative age means "just now".
constexpr Nanos elapsed(Nanos now, Nanos then) { return now > then ? now - then : 0; }

}  // namespace video
