#pragma once
// The short history of pointer positions the host posted, which wins over the
// platform's cursor location while that still lags behind, and the clamp that
// keeps computed positions on a display.
#include <cstdint>
#include <optional>
#include <vector>

#include "input/display_rect.hpp"
#include "protocol/geometry.hpp"

namespace input {

struct PostedPointer {
  double x = 0;
  double y = 0;
  std::uint64_t at = 0;  // uptime ns when posted
  bool operator==(const PostedPointer&) const = default;
};

// Oldest first, at most `postedPointerLimit` entries.
using PostedPointerHistory = std::vector<PostedPointer>;

inline constexpr std::uint64_t postedPointerWindow = 500'000'000;
inline constexpr std::size_t postedPointerLimit = 64;

void recordPostedPointer(PostedPointerHistory& history, std::optional<protocol::Point> anchor, std::uint64_t now,
                         protocol::Point posted);
protocol::Point resolvePostedPointer(const PostedPointerHistory& history, std::uint64_t now,
                                     protocol::Point observed);
protocol::Point clampToDisplays(const std::vector<DisplayRect>& displays, protocol::Point point,
                                protocol::Point previous);

// The newest posted position when a phone's stamped pointer input was applied.
struct PointerAnchor {
  std::uint64_t stamp = 0;
  std::optional<protocol::Point> posted;
  std::uint64_t postedAt = 0;  // 0 when `posted` is none
  bool operator==(const PointerAnchor&) const = default;
};

}  // namespace input
