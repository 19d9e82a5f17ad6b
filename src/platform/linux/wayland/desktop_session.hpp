#pragma once
// Which desktop the host runs in, chosen once at start, and what a portal
// session granted as the permission rows read it.
#include <functional>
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
// keyboard, both read when asked: nothing before the owner answers, and
// nothing once the portal ended the session. There is no system prompt to
// open beyond the portal's own, so both rows' buttons ask the portal again.
class PortalPermissionChecks final : public app::PermissionChecks {
 public:
  struct Grant {
    bool screenCapture = false;
    bool input = false;
  };
  PortalPermissionChecks(std::function<Grant()> grant, std::function<void()> askAgain)
      : grant_(std::move(grant)), askAgain_(std::move(askAgain)) {}
  bool screenCaptureAllowed() override { return grant_().screenCapture; }
  void requestScreenCapture() override { askAgain_(); }
  bool requestRepeats() override { return true; }
  bool processTrusted() override { return grant_().input; }
  void promptForTrust() override { askAgain_(); }
  void openURL(const std::string&) override {}

 private:
  std::function<Grant()> grant_;
  std::function<void()> askAgain_;
};

}  // namespace platform::wayland
