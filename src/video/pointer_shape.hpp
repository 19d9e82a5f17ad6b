#pragma once
// The pointer's shape for a phone that draws the pointer itself, and the
// short history of positions the host posted, which wins over the platform's
// cursor location while that still lags behind.
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/geometry.hpp"
#include "video/display_catalog.hpp"
#include "video/uptime.hpp"

namespace video {

// A cursor image: premultiplied ARGB, one 32-bit value per pixel, row-major.
struct CursorImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  double hotSpotX = 0;
  double hotSpotY = 0;
  std::vector<std::uint32_t> argb;
  bool operator==(const CursorImage&) const = default;
};

// The platform's current system cursor.
class CursorSource {
 public:
  virtual ~CursorSource() = default;
  virtual std::optional<CursorImage> currentCursor() = 0;
};

class PointerShapeReader {
 public:
  struct Shape {
    // Changes whenever the shape does; only compared within one run.
    std::int64_t fingerprint = 0;
    CursorImage image;
    protocol::Point hotSpot;
    protocol::Size size;
    bool operator==(const Shape&) const = default;
  };

  explicit PointerShapeReader(CursorSource& source) : source_(source) {}
  std::optional<Shape> read();

 private:
  CursorSource& source_;
};

std::int64_t pointerShapeFingerprint(const CursorImage& image);

struct PostedPointer {
  double x = 0;
  double y = 0;
  Nanos at = 0;
  bool operator==(const PostedPointer&) const = default;
};
using PostedPointerHistory = std::vector<PostedPointer>;

inline constexpr Nanos postedPointerWindow = 500'000'000;
inline constexpr std::size_t postedPointerLimit = 64;

void recordPostedPointer(PostedPointerHistory& history, std::optional<protocol::Point> anchor, Nanos now,
                         protocol::Point posted);
protocol::Point resolvePostedPointer(const PostedPointerHistory& history, Nanos now, protocol::Point observed);
protocol::Point clampToDisplays(const std::vector<DisplayRect>& displays, protocol::Point point,
                                protocol::Point previous);

struct PointerAnchor {
  std::uint64_t stamp = 0;
  std::optional<protocol::Point> posted;
  Nanos postedAt = 0;
  bool operator==(const PointerAnchor&) const = default;
};

}  // namespace video
