// The one reader of internet date-times that backend answers and agent events
// carry: the forms each of them writes, and everything near them that is not
// a date.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/internet_date.hpp"

namespace {

using platform::WallClock;

WallClock::time_point at(std::int64_t unixSeconds, std::int64_t nanos = 0) {
  return WallClock::time_point(
      std::chrono::duration_cast<WallClock::duration>(std::chrono::seconds(unixSeconds) + std::chrono::nanoseconds(nanos)));
}

TEST(InternetDate, ReadsEachWrittenFormAndRefusesTheRest) {
  const std::int64_t noon = 1772625600;    // 2026-03-04T12:00:00Z
  const std::int64_t agent = 1741064767;   // 2025-03-04T05:06:07Z
  struct Case {
    const char* text;
    std::optional<WallClock::time_point> expected;
  } cases[] = {
      // Zones: the letter, offsets with and without a colon, both signs.
      {"2026-03-04T12:00:00Z", at(noon)},
      {"2026-03-04T14:30:00+02:30", at(noon)},
      {"2026-03-04T14:30:00+0230", at(noon)},
      {"2026-03-04T07:00:00-05:00", at(noon)},
      {"2026-03-04T07:00:00-0500", at(noon)},
      {"2026-03-04T12:00:00+00:00", at(noon)},
      {"2026-03-04T12:00:00-00:00", at(noon)},
      {"2026-03-05T11:59:00+23:59", at(noon)},
      {"2025-03-04T06:06:07.5+0100", at(agent, 500'000'000)},
      {"2025-03-04T06:06:07+01:00", at(agent)},
      // Fractions: any length, read to the nanosecond.
      {"2026-03-04T12:00:00.250Z", at(noon, 250'000'000)},
      {"2026-03-04T12:00:00.5Z", at(noon, 500'000'000)},
      {"2026-03-04T12:00:00.000Z", at(noon)},
      {"2025-03-04T05:06:07.890Z", at(agent, 890'000'000)},
      {"2026-03-04T12:00:00.123456789Z", at(noon, 123'456'789)},
      {"2026-03-04T12:00:00.1234567899999Z", at(noon, 123'456'789)},
      {"2026-01-02T10:00:00.5+01:00", at(1767344400, 500'000'000)},
      // The calendar and the clock's reach.
      {"2024-02-29T00:00:00Z", at(1709164800)},
      {"1970-01-01T00:00:00Z", at(0)},
      {"1678-01-01T00:00:00Z", at(-9214560000)},
      {"2261-12-31T23:59:59Z", at(9214646399)},
      // The furthest offsets at either end still land inside the clock.
      {"1678-01-01T00:00:00+23:59", at(-9214646340)},
      {"2261-12-31T23:59:59-23:59", at(9214732739)},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-02-30T12:00:00Z", std::nullopt},
      {"2026-13-01T12:00:00Z", std::nullopt},
      {"2026-00-01T12:00:00Z", std::nullopt},
      {"2026-03-00T12:00:00Z", std::nullopt},
      {"2026-03-04T24:00:00Z", std::nullopt},
      {"2026-03-04T12:60:00Z", std::nullopt},
      {"2026-03-04T23:59:60Z", std::nullopt},
      {"1677-12-31T23:59:59Z", std::nullopt},
      {"1200-01-01T00:00:00Z", std::nullopt},
      {"2262-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      // Zones out of range or cut short.
      {"2026-03-04T12:00:00+24:00", std::nullopt},
      {"2026-03-04T12:00:00+01:60", std::nullopt},
      {"2026-03-04T12:00:00+02", std::nullopt},
      {"2026-03-04T12:00:00+02:3", std::nullopt},
      {"2026-03-04T12:00:00+023", std::nullopt},
      {"2026-03-04T12:00:00+2:30", std::nullopt},
      {"2026-03-04T12:00:00+02:30:00", std::nullopt},
      {"2026-03-04T12:00:00+", std::nullopt},
      // No zone, other separators, trailing text, a bare fraction.
      {"2026-03-04", std::nullopt},
      {"2026-03-04T12:00:00", std::nullopt},
      {"2026-03-04T12:00:00.5", std::nullopt},
      {"2026-03-04 12:00:00Z", std::nullopt},
      {"2026-03-04t12:00:00Z", std::nullopt},
      {"2026-03-04T12:00:00z", std::nullopt},
      {"2026/03/04T12:00:00Z", std::nullopt},
      {"2026-03-04T12.00.00Z", std::nullopt},
      {"2026-03-04T12:00:00.Z", std::nullopt},
      {"2026-03-04T12:00:00Zjunk", std::nullopt},
      {" 2026-03-04T12:00:00Z", std::nullopt},
      {"+2026-03-04T12:00:00Z", std::nullopt},
      {"20260304T120000Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parseInternetDate(c.text), c.expected) << c.text;
}

}  // namespace
