/*
 * Answers pointer queries through one cursor source: the location comes straight from it, the
 * shape through a reader built on it. A cursor image becomes a PNG by way of straightRGBA, which
 * undoes the premultiplied alpha first.
 */
#include "platform/linux/x11/x11_pointer_platform.hpp"

#include <algorithm>

#include "platform/png_writer.hpp"

namespace platform::x11 {

std::unique_ptr<X11PointerPlatform> X11PointerPlatform::open(const std::optional<std::string>& displayName) {
  auto cursor = X11CursorSource::open(displayName);
  if (!cursor) return nullptr;
  return std::unique_ptr<X11PointerPlatform>(new X11PointerPlatform(std::move(cursor)));
}

// The reader is built from the member, not the parameter, which has been moved from by then;
// cursor_ must therefore stay declared before reader_.
X11PointerPlatform::X11PointerPlatform(std::unique_ptr<X11CursorSource> cursor)
    : cursor_(std::move(cursor)), reader_(*cursor_) {}

std::optional<protocol::Point> X11PointerPlatform::currentLocation() { return cursor_->currentLocation(); }

std::optional<video::PointerShapeReader::Shape> X11PointerPlatform::readShape() { return reader_.read(); }

std::optional<protocol::Bytes> X11PointerPlatform::encodePNG(const video::CursorImage& image) {
  // A negative size would turn into a huge unsigned one in the casts below.
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  auto png = platform::encodePNG(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                                 straightRGBA(image));
  if (png.empty()) return std::nullopt;
  return png;
}

std::vector<std::uint8_t> straightRGBA(const video::CursorImage& image) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(image.argb.size() * 4);
  for (const std::uint32_t argb : image.argb) {
    const std::uint32_t a = argb >> 24;
    // Premultiplied: undo it, rounding, so a half-transparent edge keeps its colour.
    auto channel = [a](std::uint32_t c) -> std::uint8_t {
      // Fully transparent pixels become black, which also avoids dividing by zero.
      if (a == 0) return 0;
      // Adding a / 2 rounds to nearest: c 64 at a 128 gives 16384 / 128 = 128. A channel greater
      // than its alpha would exceed 255, hence the cap.
      return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    rgba.push_back(channel((argb >> 16) & 0xff));
    rgba.push_back(channel((argb >> 8) & 0xff));
    rgba.push_back(channel(argb & 0xff));
    rgba.push_back(static_cast<std::uint8_t>(a));
  }
  return rgba;
}

}  // namespace platform::x11
