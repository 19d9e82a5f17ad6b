#include "platform/linux/wayland/portal_offer.hpp"

#include <initializer_list>

namespace platform::wayland {
namespace {

// The cursor beside the picture lets a phone draw it itself; drawn into the
// picture it is still seen; hidden is better than a refused request.
std::uint32_t cursorModeOf(const PortalOffer& offer) {
  if (offer.screenCastVersion < 2) return 0;  // no cursor modes before version 2
  for (std::uint32_t mode : {portalCursorMetadata, portalCursorEmbedded, portalCursorHidden})
    if (offer.cursorModes & mode) return mode;
  return 0;
}

}  // namespace

bool offersScreen(const PortalOffer& offer) {
  return offer.screenCastVersion >= 1 && (offer.sourceTypes & portalMonitorSource) != 0;
}

PortalPlan screenOnlyPlan(const PortalOffer& offer) {
  PortalPlan plan;
  plan.cursorMode = cursorModeOf(offer);
  if (offer.screenCastVersion >= 4) plan.persistence = PortalPersistence::screenCast;
  return plan;
}

PortalPlan planSession(const PortalOffer& offer) {
  const std::uint32_t devices = offer.deviceTypes & (portalKeyboard | portalPointer);
  if (offer.remoteDesktopVersion == 0 || devices == 0) return screenOnlyPlan(offer);
  PortalPlan plan;
  plan.remoteDesktop = true;
  plan.devices = devices;
  plan.cursorMode = cursorModeOf(offer);
  // A screen cast inside a remote-desktop session cannot persist on its own.
  if (offer.remoteDesktopVersion >= 2) plan.persistence = PortalPersistence::remoteDesktop;
  return plan;
}

}  // namespace platform::wayland
