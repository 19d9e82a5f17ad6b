#pragma once
// Numbers and dates written for a locale and a time zone, through ICU. Every
// caller passes both, so view values stay pure and tests pin them.
//
//   presentation::FormatLocale en{"en_US", "UTC"};
//   presentation::percentText(0.42, en);           // "42%"
//   presentation::dateText(when, "MMMd", en);       // "Mar 4"
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace presentation {

struct FormatLocale {
  std::string identifier;  // an ICU locale, "en_US"
  std::string timeZone;    // an Olson name or "UTC"
  // The process's own locale and the system's time zone.
  static FormatLocale current();
  bool operator==(const FormatLocale&) const = default;
};

// A fraction (0.42) as a percentage without fraction digits.
std::string percentText(double fraction, const FormatLocale& locale);
// The locale's best pattern for a date skeleton ("MMMd", "yMMMd", "jmm").
std::string dateText(platform::WallClock::time_point when, std::string_view skeleton, const FormatLocale& locale);

// Abbreviated month and day.
inline std::string shortDateText(platform::WallClock::time_point when, const FormatLocale& locale) {
  return dateText(when, "MMMd", locale);
}
// Abbreviated month, day and year.
inline std::string longDateText(platform::WallClock::time_point when, const FormatLocale& locale) {
  return dateText(when, "yMMMd", locale);
}
// Hour and minute, with the AM/PM marker where the locale uses one.
inline std::string hourMinuteText(platform::WallClock::time_point when, const FormatLocale& locale) {
  return dateText(when, "jmm", locale);
}

}  // namespace presentation
