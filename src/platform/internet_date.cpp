/*
 * Parses a date-time by fixed positions for its first 19 characters, then moves a cursor through
 * the optional fraction and the zone. Every step that doesn't match returns none, and the cursor
 * must end exactly at the end of the text. The result is the UTC instant, with the offset already
 * taken off.
 */
#include "platform/internet_date.hpp"

#include <chrono>
#include <cstdint>

namespace platform {

namespace {

// Accepts exactly `count` ASCII digits, no sign or space. The length test subtracts, so at + count
// cannot overflow. After false, `value` may hold part of a number.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at > text.size() || count > text.size() - at) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool charAt(std::string_view text, std::size_t at, char expected) { return at < text.size() && text[at] == expected; }

}  // namespace

std::optional<WallClock::time_point> parseInternetDate(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digitsAt(text, 0, 4, year) || !charAt(text, 4, '-') || !digitsAt(text, 5, 2, month) || !charAt(text, 7, '-') ||
      !digitsAt(text, 8, 2, day) || !charAt(text, 10, 'T') || !digitsAt(text, 11, 2, hour) ||
      !charAt(text, 13, ':') || !digitsAt(text, 14, 2, minute) || !charAt(text, 16, ':') ||
      !digitsAt(text, 17, 2, second))
    return std::nullopt;
  // Keeps the 64-bit nanosecond sum below from overflowing; whole years leave room for an offset
  // of up to 23:59 at either end.
  if (year < 1678 || year > 2261) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (charAt(text, at, '.')) {
    ++at;
    std::size_t count = 0;
    // Worth of the next digit in nanoseconds: ".25" adds 200,000,000 and 50,000,000. After nine
    // digits it is 0.
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (count < 9) nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
  }

  std::int64_t offsetSeconds = 0;
  if (charAt(text, at, 'Z')) {
    ++at;
  } else if (charAt(text, at, '+') || charAt(text, at, '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    int zoneHours = 0, zoneMinutes = 0;
    if (!digitsAt(text, at + 1, 2, zoneHours)) return std::nullopt;
    // The offset's minutes follow a colon or come straight after the hours.
    const std::size_t minutesAt = charAt(text, at + 3, ':') ? at + 4 : at + 3;
    if (!digitsAt(text, minutesAt, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    offsetSeconds = sign * (zoneHours * 3600 + zoneMinutes * 60);
    at = minutesAt + 2;
  } else {
    return std::nullopt;
  }
  // Refuses anything after the zone.
  if (at != text.size()) return std::nullopt;

  // Local time minus its offset: 12:00:00+02:00 becomes 10:00:00 UTC. Days before 1970 count
  // negative, and the fraction still adds forwards.
  const std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400 +
                               std::int64_t(hour) * 3600 + minute * 60 + second - offsetSeconds;
  return WallClock::time_point(
      std::chrono::duration_cast<WallClock::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

}  // namespace platform
