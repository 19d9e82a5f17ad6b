/*
 * Opens its own X connection and asks the server's DPMS extension, on each call, whether the
 * monitors are in a power-saving level.
 */
#include "platform/linux/lock_screen_x11/x11_display_power.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::lockscreenx11 {

std::unique_ptr<X11DisplayPower> X11DisplayPower::open(const std::optional<std::string>& name) {
  Display* display = xconnect::openDisplay(name);
  if (!display) return nullptr;
  return std::unique_ptr<X11DisplayPower>(new X11DisplayPower(display));
}

X11DisplayPower::~X11DisplayPower() { xconnect::closeDisplay(display_); }

bool X11DisplayPower::displayAsleep() {
  int eventBase = 0;
  int errorBase = 0;
  // A missing extension, an incapable display or a failed query all count as awake.
  if (!DPMSQueryExtension(display_, &eventBase, &errorBase) || !DPMSCapable(display_)) return false;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (!DPMSInfo(display_, &level, &enabled)) return false;
  // A level other than on counts only while DPMS is enabled.
  return enabled && level != DPMSModeOn;
}

}  // namespace platform::lockscreenx11
