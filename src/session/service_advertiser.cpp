/*
 * Stores text values in a vector with one entry per key, found by a linear search for the exact
 * key.
 */
#include "session/service_advertiser.hpp"

#include <algorithm>

namespace session {

void TxtRecord::set(std::string key, std::string value) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
  if (found != entries_.end()) {
    // Replaced in place: with a=1, b=2, setting a to 3 gives a=3, b=2.
    found->second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

std::optional<std::string> TxtRecord::value(std::string_view key) const {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace session
