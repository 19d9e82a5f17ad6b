#pragma once
// The X server's current cursor image (XFixes), for the pointer-shape reader.
#include <memory>
#include <optional>
#include <string>

#include "video/pointer_shape.hpp"

namespace platform::x11 {

class X11CursorSource final : public video::CursorSource {
 public:
  // None when the server cannot be reached or lacks XFIXES.
  static std::unique_ptr<X11CursorSource> open(const std::optional<std::string>& displayName);
  ~X11CursorSource() override;

  std::optional<video::CursorImage> currentCursor() override;
  // Where the pointer is on the screen, in global coordinates; any thread.
  std::optional<protocol::Point> currentLocation();

  struct State;

 private:
  explicit X11CursorSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11
