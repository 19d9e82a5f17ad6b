// Stored dates read back from seconds since the reference date, whatever a
// damaged file or setting holds.
#include <gtest/gtest.h>

#include <limits>

#include "platform/clock.hpp"

namespace {

using platform::WallClock;

struct StoredDate {
  const char* name;
  double seconds;
  WallClock::time_point expected;
};

TEST(ReferenceDate, OutOfRangeValuesReadAsTheClocksNearestEnd) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const StoredDate cases[] = {
      {"not a number", std::numeric_limits<double>::quiet_NaN(), platform::fromReferenceDate(0)},
      {"infinity", infinity, WallClock::time_point::max()},
      {"minus infinity", -infinity, WallClock::time_point::min()},
      {"far future", 1e300, WallClock::time_point::max()},
      {"far past", -1e300, WallClock::time_point::min()},
      {"just past the clock's end", 9.3e9, WallClock::time_point::max()},
      {"just before the clock's start", -1.03e10, WallClock::time_point::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fromReferenceDate(c.seconds), c.expected) << c.name;
  EXPECT_EQ(platform::secondsSinceReferenceDate(platform::fromReferenceDate(0)), 0);
}

TEST(ReferenceDate, DatesTheClockHoldsReadBackAsStored) {
  for (double seconds : {0.0, 1000.5, -978307200.0, 8e9, -1e10}) {
    EXPECT_NEAR(platform::secondsSinceReferenceDate(platform::fromReferenceDate(seconds)), seconds, 1e-3) << seconds;
  }
}

}  // namespace
