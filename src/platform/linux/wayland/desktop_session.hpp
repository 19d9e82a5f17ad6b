#pragma once
// Which desktop the host runs in, chosen once at start, and what a portal
// session granted as the permission rows read it.
#include <optional>
#include <string_view>

#include "app/permissions_model.hpp"

namespace platform::wayland {

enum class DesktopSessionKind { x11, wayland };

// The login session's own word (XDG_SESSION_TYPE) first; without one, a
// Wayland display in the environment. An X display that XWayland offers
// inside a Wayland session shows no other application's windows, so it does
// not make the session an X11 one.
DesktopSessionKind desktopSessionKind(std::optional<std::string_view> sessionType,
                                      std::optional<std::string_view> waylandDisplay);
// From this process's environment.
DesktopSessionKind currentDesktopSessionKind();

// Screen Recording is the grant's monitors, Accessibility its pointer and
// keyboard; there is no system prompt to open beyond the portal's own.
class PortalPermissionChecks final : public app::PermissionChecks {
 public:
  PortalPermissionChecks(bool screenCapture, bool input) : screenCapture_(screenCapture), input_(input) {}
  bool screenCaptureAllowed() override { return screenCapture_; }
  void requestScreenCapture() override {}
  bool processTrusted() override { return input_; }
  void promptForTrust() override {}
  void openURL(const std::string&) override {}

 private:
  bool screenCapture_;
  bool input_;
};

}  // namespace platform::wayland
