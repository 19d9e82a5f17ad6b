// The cursor image the X server hands out, with hostile sizes, hot spots and
// positions: drawn into a captured frame, and turned into the PNG a phone
// that draws the pointer itself receives. Input: a 20-byte header, then the
// pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/x11/x11_pointer_platform.hpp"
#include "platform/png_writer.hpp"
#include "video/cursor_overlay.hpp"

namespace {

std::int32_t signed16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] << 8 | p[1]); }
std::int32_t unsigned16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 20;
  if (size < header) return 0;
  const std::int32_t x = signed16(data);
  const std::int32_t y = signed16(data + 2);
  video::CursorSprite cursor;
  cursor.hotSpotX = unsigned16(data + 4);
  cursor.hotSpotY = unsigned16(data + 6);
  cursor.width = unsigned16(data + 8);
  cursor.height = unsigned16(data + 10);
  const int originX = signed16(data + 12);
  const int originY = signed16(data + 14);
  const int width = 1 + data[16] % 96;
  const int height = 1 + data[17] % 64;
  const int padding = data[18] % 16 * 4;
  cursor.alpha = data[19] & 2 ? video::CursorAlpha::straight : video::CursorAlpha::premultiplied;

  // As many pixels as the server says, cycled from the input; now and then
  // fewer than it says.
  const std::size_t count = static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height);
  if (count > 256 * 256) return 0;
  std::vector<std::uint32_t> pixels(data[19] & 4 ? count / 2 : count);
  const std::size_t given = (size - header) / 4;
  for (std::size_t i = 0; i < pixels.size() && given > 0; ++i) {
    const auto* p = data + header + (i % given) * 4;
    pixels[i] = static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
  cursor.argb = pixels;

  const int bytesPerRow = width * 4 + padding;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(bytesPerRow) * height, 0x80);
  const auto rows = video::drawCursor(frame.data(), width, height, bytesPerRow, cursor, std::int64_t{x} - originX,
                                      std::int64_t{y} - originY);
  if (rows && (rows->top < 0 || rows->count <= 0 || rows->top + rows->count > height)) std::abort();

  video::CursorImage image;
  image.width = data[19] & 1 ? cursor.width : cursor.width + data[19];
  image.height = cursor.height;
  image.hotSpotX = cursor.hotSpotX;
  image.hotSpotY = cursor.hotSpotY;
  image.argb = pixels;
  auto rgba = platform::x11::straightRGBA(image);
  if (rgba.size() != image.argb.size() * 4) std::abort();
  if (image.width > 0 && image.height > 0 && image.width <= 64 && image.height <= 64)
    (void)platform::encodePNG(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height), rgba);
  return 0;
}
