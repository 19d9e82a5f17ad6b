#pragma once
// The input path's display layout from the RandR outputs of the input
// display: the active outputs by identifier and the primary one.
#include <optional>

#include "platform/linux/x11_input/x11_input_display.hpp"
#include "session/input_effects.hpp"

namespace platform::x11input {

class X11DisplayLayout final : public session::DisplayLayoutSource {
 public:
  explicit X11DisplayLayout(X11InputDisplay& display) : display_(display) {}
  // None when RandR reports no output.
  std::optional<input::DisplayLayout> displayLayout() override;

 private:
  X11InputDisplay& display_;
};

}  // namespace platform::x11input
