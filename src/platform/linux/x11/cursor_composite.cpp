/*
 * Blends a premultiplied ARGB cursor into a BGRA picture in place. The cursor's corner is first
 * put into picture coordinates, then its rows and columns are clipped once, so the blending loop
 * needs no bounds test.
 */
#include "platform/linux/x11/cursor_composite.hpp"

#include <algorithm>
#include <cstddef>

namespace platform::x11 {

void compositeCursor(std::uint8_t* pixels, int bytesPerRow, int width, int height, const CursorPixels& cursor,
                     int originX, int originY) {
  if (!cursor.pixels || cursor.width <= 0 || cursor.height <= 0) return;
  // Wide enough that no hot spot, position or size can overflow.
  const std::int64_t left = std::int64_t{cursor.x} - cursor.xhot - originX;
  const std::int64_t top = std::int64_t{cursor.y} - cursor.yhot - originY;
  const std::int64_t firstRow = std::max<std::int64_t>(0, -top);
  const std::int64_t endRow = std::min<std::int64_t>(cursor.height, std::int64_t{height} - top);
  // At left = -5 a 24-wide cursor draws columns 5 to 23; wholly outside, the end is not past the
  // start and nothing is drawn.
  const std::int64_t firstColumn = std::max<std::int64_t>(0, -left);
  const std::int64_t endColumn = std::min<std::int64_t>(cursor.width, std::int64_t{width} - left);
  for (std::int64_t cy = firstRow; cy < endRow; ++cy) {
    const std::int64_t y = top + cy;
    for (std::int64_t cx = firstColumn; cx < endColumn; ++cx) {
      const std::int64_t x = left + cx;
      const auto argb = static_cast<std::uint32_t>(cursor.pixels[cy * cursor.width + cx]);
      const std::uint32_t a = argb >> 24;
      if (a == 0) continue;
      std::uint8_t* d = pixels + static_cast<std::ptrdiff_t>(y * bytesPerRow + x * 4);
      // Colour is already multiplied by alpha, so only the background is scaled. With a = 128, a
      // background of 200 gives (200 * 127 + 127) / 255 = 100. The cap catches colours larger than
      // their alpha.
      const std::uint32_t keep = 255 - a;
      d[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xff) + (d[0] * keep + 127) / 255));
      d[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xff) + (d[1] * keep + 127) / 255));
      d[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xff) + (d[2] * keep + 127) / 255));
    }
  }
}

}  // namespace platform::x11
