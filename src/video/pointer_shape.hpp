#pragma once
// The pointer's shape for a phone that draws the pointer itself.
#include <cstdint>
#include <optional>
#include <vector>

#include "input/posted_pointer.hpp"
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

// What the input path knows of a phone's last applied pointer input.
using input::PointerAnchor;

}  // namespace video
