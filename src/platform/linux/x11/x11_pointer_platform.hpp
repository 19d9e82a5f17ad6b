#pragma once
// The pointer as the X server knows it, for streamers whose phone draws the
// pointer itself: its location, its shape and that shape as a PNG.
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/x11/x11_cursor_source.hpp"
#include "video/video_streamer.hpp"

namespace platform::x11 {

class X11PointerPlatform final : public video::PointerPlatform {
 public:
  // None when the server cannot be reached or lacks XFIXES.
  static std::unique_ptr<X11PointerPlatform> open(const std::optional<std::string>& displayName);

  std::optional<protocol::Point> currentLocation() override;
  std::optional<video::PointerShapeReader::Shape> readShape() override;
  std::optional<protocol::Bytes> encodePNG(const video::CursorImage& image) override;

 private:
  explicit X11PointerPlatform(std::unique_ptr<X11CursorSource> cursor);
  std::unique_ptr<X11CursorSource> cursor_;
  video::PointerShapeReader reader_;
};

// Straight (not premultiplied) RGBA bytes of a premultiplied ARGB cursor.
std::vector<std::uint8_t> straightRGBA(const video::CursorImage& image);

}  // namespace platform::x11
