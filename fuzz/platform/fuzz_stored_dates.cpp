// Dates as they are kept in settings and files: seconds since the reference
// date, any double at all (damaged files hold NaN, infinities and values
// far outside the clock's range). A date inside the stored span reads back as
// itself, any other as none, and the agent's text of a stored date is always
// an internet date that reads back as the same whole second.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/agent_device_authorizations.hpp"
#include "platform/clock.hpp"
#include "platform/internet_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double seconds = 0;
  std::memcpy(&seconds, data, sizeof seconds);
  const auto time = platform::fromReferenceDate(seconds);
  const bool inside = std::isfinite(seconds) && std::abs(seconds) <= platform::referenceDateLimitSeconds;
  if (time.has_value() != inside) std::abort();
  if (time && std::abs(platform::secondsSinceReferenceDate(*time) - seconds) > 1e-3) std::abort();
  const auto text = agent::internetDateTime(seconds);
  if (text.size() < 20 || text.back() != 'Z') std::abort();
  if (const auto written = platform::fromReferenceDate(std::floor(seconds))) {
    const auto second = platform::WallClock::from_time_t(platform::WallClock::to_time_t(*written));
    if (platform::parseInternetDate(text) != second) std::abort();
  }
  return 0;
}
