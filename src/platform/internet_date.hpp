#pragma once
// Reads an internet date-time as the backend and the agent write them:
// YYYY-MM-DDThh:mm:ss, an optional decimal fraction of a second (at least one
// digit; digits past the ninth are read and dropped), then a zone that is
// either "Z" or an offset written ±hh:mm or ±hhmm. A bare date, a date-time
// without a zone, a date that is not in the calendar, an hour, minute or
// second out of range, or a year the wall clock cannot hold (its nanoseconds
// reach from 1678 to 2261) is none.
#include <optional>
#include <string_view>

#include "platform/clock.hpp"

namespace platform {

std::optional<WallClock::time_point> parseInternetDate(std::string_view text);

}  // namespace platform
