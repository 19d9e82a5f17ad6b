#pragma once
// Which desktop the host runs in, chosen once at start, and what a portal
// session granted as the permission rows read it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/permissions_model.hpp"
#include "platform/linux/wayland/portal_offer.hpp"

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

// What a granted session leaves out, or how long it holds, in the owner's
// words: the Home rows show it and the log says it.
struct PortalGrantNotes {
  // Where the desktop keeps no grant between starts.
  std::optional<std::string> screen;
  // Why a screen-only session has no input.
  std::optional<std::string> input;
  bool operator==(const PortalGrantNotes&) const = default;
};
PortalGrantNotes portalGrantNotes(const PortalOffer& offer, const PortalPlan& plan, std::uint32_t devices);
// Whether a grant's devices let the phone click and type.
inline bool grantsInput(std::uint32_t devices) {
  return (devices & portalPointer) != 0 && (devices & portalKeyboard) != 0;
}

// Screen Recording is the grant's monitors, Accessibility its pointer and
// keyboard, both read when asked: nothing before the owner answers, and
// nothing once the portal ended the session. There is no system prompt to
// open beyond the portal's own, so both rows' buttons ask the portal again.
class PortalPermissionChecks final : public app::PermissionChecks {
 public:
  struct Grant {
    bool screenCapture = false;
    bool input = false;
    PortalGrantNotes notes;
  };
  PortalPermissionChecks(std::function<Grant()> grant, std::function<void()> askAgain)
      : grant_(std::move(grant)), askAgain_(std::move(askAgain)) {}
  bool screenCaptureAllowed() override { return grant_().screenCapture; }
  void requestScreenCapture() override { askAgain_(); }
  bool requestRepeats() override { return true; }
  bool processTrusted() override { return grant_().input; }
  void promptForTrust() override { askAgain_(); }
  void openURL(const std::string&) override {}
  std::optional<std::string> screenCaptureNote() override { return grant_().notes.screen; }
  std::optional<std::string> trustNote() override { return grant_().notes.input; }

 private:
  std::function<Grant()> grant_;
  std::function<void()> askAgain_;
};

}  // namespace platform::wayland
