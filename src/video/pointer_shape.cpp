#include "video/pointer_shape.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace video {

namespace {

class Fnv1a {
 public:
  void feed(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= bytes[i];
      hash_ *= 0x100000001b3ULL;
    }
  }
  void feed(double value) { feed(&value, sizeof value); }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

bool isFresh(const PostedPointer& entry, Nanos now) { return entry.at <= now && now - entry.at <= postedPointerWindow; }

bool contains(const DisplayRect& r, protocol::Point p) {
  if (r.isEmpty()) return false;
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

std::int64_t pointerShapeFingerprint(const CursorImage& image) {
  Fnv1a hasher;
  hasher.feed(image.hotSpotX);
  hasher.feed(image.hotSpotY);
  hasher.feed(static_cast<double>(image.width));
  hasher.feed(static_cast<double>(image.height));
  if (!image.argb.empty()) hasher.feed(image.argb.data(), image.argb.size() * sizeof(std::uint32_t));
  return static_cast<std::int64_t>(hasher.value());
}

std::optional<PointerShapeReader::Shape> PointerShapeReader::read() {
  auto cursor = source_.currentCursor();
  if (!cursor || cursor->width <= 0 || cursor->height <= 0) return std::nullopt;
  const auto pixels = static_cast<std::size_t>(cursor->width) * static_cast<std::size_t>(cursor->height);
  if (cursor->argb.size() != pixels) return std::nullopt;
  Shape shape;
  shape.fingerprint = pointerShapeFingerprint(*cursor);
  shape.hotSpot = {cursor->hotSpotX, cursor->hotSpotY};
  shape.size = {static_cast<double>(cursor->width), static_cast<double>(cursor->height)};
  shape.image = std::move(*cursor);
  return shape;
}

void recordPostedPointer(PostedPointerHistory& history, std::optional<protocol::Point> anchor, Nanos now,
                         protocol::Point posted) {
  std::erase_if(history, [now](const PostedPointer& entry) { return !isFresh(entry, now); });
  if (anchor) {
    const bool far = history.empty() || std::abs(history.back().x - anchor->x) > 1.0 ||
                     std::abs(history.back().y - anchor->y) > 1.0;
    if (far) history.assign(1, PostedPointer{anchor->x, anchor->y, now});
  }
  history.push_back({posted.x, posted.y, now});
  if (history.size() > postedPointerLimit)
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - postedPointerLimit));
}

protocol::Point resolvePostedPointer(const PostedPointerHistory& history, Nanos now, protocol::Point observed) {
  if (history.empty() || !isFresh(history.back(), now)) return observed;
  for (const auto& entry : history) {
    if (!isFresh(entry, now)) continue;
    if (std::abs(entry.x - observed.x) <= 1.0 && std::abs(entry.y - observed.y) <= 1.0)
      return {history.back().x, history.back().y};
  }
  return observed;
}

protocol::Point clampToDisplays(const std::vector<DisplayRect>& displays, protocol::Point point,
                                protocol::Point previous) {
  if (displays.empty()) return point;
  for (const auto& r : displays)
    if (contains(r, point)) return point;
  const DisplayRect* chosen = &displays.front();
  for (const auto& r : displays) {
    if (contains(r, previous)) {
      chosen = &r;
      break;
    }
  }
  const double maxX = chosen->x + chosen->width - 1;
  const double maxY = chosen->y + chosen->height - 1;
  return {std::min(std::max(point.x, chosen->x), maxX), std::min(std::max(point.y, chosen->y), maxY)};
}

}  // namespace video
