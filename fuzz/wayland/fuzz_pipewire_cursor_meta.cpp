// A buffer's cursor metadata as the compositor may write it: the reader
// takes any bytes without reading past them, an image it returns has the
// size it claims, within the largest cursor taken, and drawing it where the
// metadata puts the cursor stays within the picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/linux/wayland/pipewire_capture.hpp"
#include "video/cursor_overlay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the end is one past the allocation.
  std::vector<std::uint8_t> bytes(data, data + size);
  const auto read = platform::wayland::readCursorMeta(bytes.data(), bytes.size());
  if (read && read->image) {
    const auto& image = *read->image;
    if (image.width <= 0 || image.height <= 0 || image.width > platform::wayland::maxCursorSide ||
        image.height > platform::wayland::maxCursorSide ||
        image.argb.size() != std::size_t(image.width) * std::size_t(image.height))
      std::abort();
    constexpr std::int32_t width = 40, height = 30;
    std::vector<std::uint8_t> picture(std::size_t(width) * height * 4, 0x80);
    const video::CursorSprite sprite{image.width, image.height, static_cast<std::int32_t>(image.hotSpotX),
                                     static_cast<std::int32_t>(image.hotSpotY), image.argb,
                                     video::CursorAlpha::premultiplied};
    const auto rows = video::drawCursor(picture.data(), width, height, width * 4, sprite, read->x, read->y);
    if (rows && (rows->top < 0 || rows->count <= 0 || rows->top + rows->count > height)) std::abort();
  }
  return 0;
}
