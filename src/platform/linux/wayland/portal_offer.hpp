#pragma once
// What a desktop's portal offers, read from its interfaces' properties
// before anything is asked, and the session the host asks for from it.
// Desktops differ: some have no remote-desktop interface at all, some keep
// no grant between starts, some cannot send the cursor beside the picture.
#include <cstdint>

namespace platform::wayland {

// Device types of the remote-desktop portal.
inline constexpr std::uint32_t portalKeyboard = 1;
inline constexpr std::uint32_t portalPointer = 2;
// Source type of a monitor.
inline constexpr std::uint32_t portalMonitorSource = 1;
// Cursor modes: not shown, drawn into the picture, sent beside it.
inline constexpr std::uint32_t portalCursorHidden = 1;
inline constexpr std::uint32_t portalCursorEmbedded = 2;
inline constexpr std::uint32_t portalCursorMetadata = 4;
// "Until revoked".
inline constexpr std::uint32_t portalPersistUntilRevoked = 2;

// The properties as read; a version of 0 is an interface the portal lacks.
struct PortalOffer {
  std::uint32_t remoteDesktopVersion = 0;
  std::uint32_t deviceTypes = 0;
  std::uint32_t screenCastVersion = 0;
  std::uint32_t sourceTypes = 0;
  std::uint32_t cursorModes = 0;
  bool operator==(const PortalOffer&) const = default;
};

// Where the grant is kept between starts, if anywhere: a remote-desktop
// session keeps it from that interface's version 2 (earlier ones drop the
// request without a word), a screen-cast-only one from ScreenCast 4.
enum class PortalPersistence { none, remoteDesktop, screenCast };

struct PortalPlan {
  // A remote-desktop session (input and screen); otherwise screen only.
  bool remoteDesktop = false;
  std::uint32_t devices = 0;
  // 0: the portal is not asked for a cursor mode.
  std::uint32_t cursorMode = 0;
  PortalPersistence persistence = PortalPersistence::none;
  bool operator==(const PortalPlan&) const = default;
};

// Whether the offer can show a monitor at all.
bool offersScreen(const PortalOffer& offer);
// The richest session the offer allows.
PortalPlan planSession(const PortalOffer& offer);
// The screen-cast-only session of the same offer, for a portal that
// turned remote desktop down.
PortalPlan screenOnlyPlan(const PortalOffer& offer);

}  // namespace platform::wayland
