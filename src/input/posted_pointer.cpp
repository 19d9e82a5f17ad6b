/*
 * Keeps a short trail of posted pointer positions and uses it to correct a cursor reading that
 * lags behind. Recording drops stale entries, restarts the trail when the anchor has moved away,
 * then appends. Resolving is a pure lookup that swaps an observed position for the newest posted
 * one. Clamping is independent of the trail and uses only the rectangles it is given.
 */
#include "input/posted_pointer.hpp"

#include <algorithm>
#include <cmath>

namespace input {
namespace {

// Neither in the future nor older than the window.
bool isFresh(const PostedPointer& entry, std::uint64_t now) {
  // The first test also guards the unsigned subtraction, which would wrap to a huge age if the
  // entry were later than now.
  return entry.at <= now && now - entry.at <= postedPointerWindow;
}

bool near(double a, double b) { return std::abs(a - b) <= 1.0; }

// Half-open on the right and bottom, so a point on the edge shared by two adjacent displays
// belongs to one of them only.
bool contains(const DisplayRect& r, protocol::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

void recordPostedPointer(PostedPointerHistory& history, std::optional<protocol::Point> anchor, std::uint64_t now,
                         protocol::Point posted) {
  // Stale entries go first, so that the anchor is compared with a fresh position or with none.
  std::erase_if(history, [now](const PostedPointer& entry) { return !isFresh(entry, now); });
  if (anchor) {
    // With the last entry at (100, 100), an anchor of (100.5, 101) continues the trail, while
    // (300, 100) replaces it with the anchor alone.
    const bool far = history.empty() || !near(history.back().x, anchor->x) || !near(history.back().y, anchor->y);
    if (far) history.assign(1, PostedPointer{anchor->x, anchor->y, now});
  }
  history.push_back({posted.x, posted.y, now});
  // The oldest entries are cut, so the one just pushed survives as the newest.
  if (history.size() > postedPointerLimit)
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(history.size() - postedPointerLimit));
}

protocol::Point resolvePostedPointer(const PostedPointerHistory& history, std::uint64_t now,
                                     protocol::Point observed) {
  if (history.empty() || !isFresh(history.back(), now)) return observed;
  // A lagging cursor may match any fresh entry, not just the last: after posts at x 10, 20 and 30
  // on one row, a reading of 10 resolves to 30.
  for (const auto& entry : history) {
    if (isFresh(entry, now) && near(entry.x, observed.x) && near(entry.y, observed.y))
      return {history.back().x, history.back().y};
  }
  return observed;
}

protocol::Point clampToDisplays(const std::vector<DisplayRect>& displays, protocol::Point point,
                                protocol::Point previous) {
  if (displays.empty()) return point;
  if (std::any_of(displays.begin(), displays.end(), [&](const DisplayRect& r) { return contains(r, point); }))
    return point;
  // The first display serves when the previous point lies on none of them.
  const DisplayRect* chosen = &displays.front();
  for (const auto& r : displays) {
    if (contains(r, previous)) {
      chosen = &r;
      break;
    }
  }
  // The last point inside the half-open rectangle: a display at x 0 with width 1920 turns x 2500
  // into 1919.
  const double maxX = chosen->x + chosen->width - 1;
  const double maxY = chosen->y + chosen->height - 1;
  return {std::min(std::max(point.x, chosen->x), maxX), std::min(std::max(point.y, chosen->y), maxY)};
}

}  // namespace input
