#include "platform/linux/wayland/desktop_session.hpp"

#include <cstdlib>

namespace platform::wayland {

DesktopSessionKind desktopSessionKind(std::optional<std::string_view> sessionType,
                                      std::optional<std::string_view> waylandDisplay) {
  if (sessionType == "wayland") return DesktopSessionKind::wayland;
  if (sessionType && !sessionType->empty()) return DesktopSessionKind::x11;
  return waylandDisplay && !waylandDisplay->empty() ? DesktopSessionKind::wayland : DesktopSessionKind::x11;
}

DesktopSessionKind currentDesktopSessionKind() {
  auto read = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
  };
  return desktopSessionKind(read("XDG_SESSION_TYPE"), read("WAYLAND_DISPLAY"));
}

}  // namespace platform::wayland
