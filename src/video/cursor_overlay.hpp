#pragma once
// The pointer drawn into a captured picture, for a phone that does not draw
// it itself, whatever backend captured the picture: the X server's cursor
// or the cursor a compositor sends beside its stream.
#include <cstdint>
#include <optional>
#include <span>

namespace video {

// How a cursor image's colours relate to its alpha: already multiplied by
// it (as the X server and GNOME give them), or not.
enum class CursorAlpha { premultiplied, straight };

// A cursor image: ARGB, one 32-bit value per pixel (alpha in the top
// byte), width × height of them, row-major; the hot spot is the pixel that
// sits on the pointer's place.
struct CursorSprite {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t hotSpotX = 0;
  std::int32_t hotSpotY = 0;
  std::span<const std::uint32_t> argb;
  CursorAlpha alpha = CursorAlpha::premultiplied;
};

// Rows of a picture, `top` and `count` within it.
struct PictureRows {
  std::int32_t top = 0;
  std::int32_t count = 0;
  bool operator==(const PictureRows&) const = default;
};

// Blends `sprite` over the B, G, R, A picture of `width` × `height` pixels
// (rows `bytesPerRow` apart) with its hot spot at (x, y) of the picture;
// what falls outside is left out. The rows it covered, none when nothing
// of it lies on the picture or the image has fewer pixels than it claims.
std::optional<PictureRows> drawCursor(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                                      std::int32_t bytesPerRow, const CursorSprite& sprite, std::int64_t x,
                                      std::int64_t y);

}  // namespace video
