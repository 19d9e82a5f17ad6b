#include "platform/linux/x11_input/x11_display_layout.hpp"

namespace platform::x11input {

std::optional<input::DisplayLayout> X11DisplayLayout::displayLayout() {
  // Output changes arrive as notices; reading them first keeps the list fresh.
  display_.pump();
  const auto& displays = display_.displays();
  if (displays.bounds.empty()) return std::nullopt;
  return input::DisplayLayout{displays.main, displays.bounds};
}

}  // namespace platform::x11input
