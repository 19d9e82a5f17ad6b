/*
 * Keeps no state: the environment is read in one function and judged in another that sees only its
 * arguments, while a grant's device bits are turned into notes for the owner.
 */
#include "platform/linux/wayland/desktop_session.hpp"

#include <cstdlib>

namespace platform::wayland {

DesktopSessionKind desktopSessionKind(std::optional<std::string_view> sessionType,
                                      std::optional<std::string_view> waylandDisplay) {
  if (sessionType == "wayland") return DesktopSessionKind::wayland;
  // Any other non-empty type, such as "tty", gives x11 even with WAYLAND_DISPLAY set; an unset or
  // empty type falls through to the display.
  if (sessionType && !sessionType->empty()) return DesktopSessionKind::x11;
  return waylandDisplay && !waylandDisplay->empty() ? DesktopSessionKind::wayland : DesktopSessionKind::x11;
}

PortalGrantNotes portalGrantNotes(const PortalOffer& offer, const PortalPlan& plan, std::uint32_t devices) {
  PortalGrantNotes notes;
  if (plan.persistence == PortalPersistence::none) notes.screen = "Allowed until Tavrin quits: this desktop asks again at each start.";
  // A pointer without a keyboard still gets an input note below.
  if (grantsInput(devices)) return notes;
  if (plan.remoteDesktop)
    notes.input = "Switch on \u201cAllow remote interaction\u201d in the desktop\u2019s dialog to click and type.";
  else if (offer.remoteDesktopVersion == 0 || (offer.deviceTypes & (portalKeyboard | portalPointer)) == 0)
    notes.input = "This desktop shares its screen but offers no remote control.";
  else
    notes.input = "This desktop turned remote control down: only the screen is shared.";
  return notes;
}

DesktopSessionKind currentDesktopSessionKind() {
  auto read = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // The view borrows the environment's storage, so it must be used before the variable changes.
    return std::string_view(value);
  };
  return desktopSessionKind(read("XDG_SESSION_TYPE"), read("WAYLAND_DISPLAY"));
}

}  // namespace platform::wayland
