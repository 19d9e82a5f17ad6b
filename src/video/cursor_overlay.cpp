/*
 * Blends a cursor image into a picture's memory in place. The sprite is first clipped to the
 * picture, then each remaining pixel is mixed by its alpha, and the rows of the overlap are
 * returned so that a caller knows what part may have changed. No state is kept between calls.
 */
#include "video/cursor_overlay.hpp"

#include <algorithm>
#include <cstddef>

namespace video {

std::optional<PictureRows> drawCursor(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                                      std::int32_t bytesPerRow, const CursorSprite& sprite, std::int64_t x,
                                      std::int64_t y) {
  if (!pixels || sprite.width <= 0 || sprite.height <= 0 || width <= 0 || height <= 0) return std::nullopt;
  // Multiplied as size_t, and checked here because the loop indexes argb by the claimed width and
  // height.
  if (sprite.argb.size() < std::size_t(sprite.width) * std::size_t(sprite.height)) return std::nullopt;
  // Wide enough that no hot spot, place or size from outside can overflow.
  const std::int64_t left = x - sprite.hotSpotX;
  const std::int64_t top = y - sprite.hotSpotY;
  // Clips in sprite coordinates. With top = -3 the first three sprite rows are skipped; with top =
  // 1075 on a 1080-row picture a 16-row sprite ends after row 5.
  const std::int64_t firstRow = std::max<std::int64_t>(0, -top);
  const std::int64_t endRow = std::min<std::int64_t>(sprite.height, std::int64_t{height} - top);
  const std::int64_t firstColumn = std::max<std::int64_t>(0, -left);
  const std::int64_t endColumn = std::min<std::int64_t>(sprite.width, std::int64_t{width} - left);
  if (firstRow >= endRow || firstColumn >= endColumn) return std::nullopt;
  const bool premultiplied = sprite.alpha == CursorAlpha::premultiplied;
  for (std::int64_t cy = firstRow; cy < endRow; ++cy) {
    std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>((top + cy) * bytesPerRow);
    for (std::int64_t cx = firstColumn; cx < endColumn; ++cx) {
      const std::uint32_t argb = sprite.argb[std::size_t(cy * sprite.width + cx)];
      const std::uint32_t a = argb >> 24;
      // Fully transparent pixels leave the picture alone, even if their colour bits are not zero.
      if (a == 0) continue;
      std::uint8_t* d = row + static_cast<std::ptrdiff_t>((left + cx) * 4);
      const std::uint32_t keep = 255 - a;
      // Blue, green, red: the picture's byte order, from the low byte up.
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t s = (argb >> (8 * channel)) & 0xff;
        // Adding 127 rounds the division by 255 to the nearest value. Straight colour 200 at alpha
        // 128 over 100 gives (25600 + 12700 + 127) / 255 = 150.
        const std::uint32_t blended = premultiplied ? s + (d[channel] * keep + 127) / 255
                                                    : (s * a + d[channel] * keep + 127) / 255;
        // A premultiplied colour larger than its alpha can pass 255, for example 255 at alpha 128
        // over white gives 382; without the cap it would wrap to a dark value.
        d[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, blended));
      }
    }
  }
  // Counts the overlapping rows, including those whose pixels were all transparent.
  return PictureRows{static_cast<std::int32_t>(top + firstRow), static_cast<std::int32_t>(endRow - firstRow)};
}

}  // namespace video
