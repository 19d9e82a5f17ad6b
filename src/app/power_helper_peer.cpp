#include "app/power_helper_peer.hpp"

#ifndef HOST_POWER_HELPER_IDENTIFIER
#define HOST_POWER_HELPER_IDENTIFIER "dev.tavrin.brennix.powerhelper"
#endif

namespace app {

std::string_view PowerHelper::helperIdentifier() { return HOST_POWER_HELPER_IDENTIFIER; }

bool PowerHelper::isValidBusName(std::string_view name) {
  // A well-known name: at most 255 bytes, two or more dot-separated elements
  // of [A-Za-z0-9_-], none empty or starting with a digit.
  if (name.empty() || name.size() > 255) return false;
  int elements = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = name.find('.', start);
    const auto element = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    for (char c : element) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

const std::optional<PowerHelper::Requirement>& PowerHelper::requirement() {
  static const std::optional<Requirement> built = []() -> std::optional<Requirement> {
    const auto id = helperIdentifier();
    if (!isValidBusName(id)) return std::nullopt;
    return Requirement{std::string(id), 0};
  }();
  return built;
}

std::optional<PowerHelper::Answer> PowerHelper::answer(std::int64_t raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<Answer>(raw);
}

std::string_view PowerHelper::name(Answer answer) {
  switch (answer) {
    case Answer::active: return "active";
    case Answer::refusedBattery: return "refusedBattery";
    case Answer::refusedHeat: return "refusedHeat";
    case Answer::failed: return "failed";
    case Answer::refusedCap: return "refusedCap";
  }
  return "failed";
}

std::string_view PowerHelper::statusName(std::int64_t raw) {
  const auto a = answer(raw);
  return name(a ? *a : Answer::failed);
}

}  // namespace app
