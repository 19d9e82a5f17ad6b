/*
 * Answers two permission questions by trying the X server: whether one pixel of the root window
 * can be read, and whether the XTEST extension is present. Each check opens and closes its own
 * connection, and a display that does not open means no.
 */
#include "platform/linux/system_dbus/x11_screen_access.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::system_dbus {

bool x11ScreenCaptureAllowed() {
  Display* display = xconnect::openDisplay(std::nullopt);
  if (!display) return false;
  bool ok = false;
  {
    // The inner block ends the trap before its display is closed.
    xconnect::ErrorTrap trap(display);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      ok = trap.sync() == 0;
      XDestroyImage(image);
    }
  }
  xconnect::closeDisplay(display);
  return ok;
}

bool X11PermissionChecks::processTrusted() {
  Display* display = xconnect::openDisplay(std::nullopt);
  if (!display) return false;
  int opcode = 0, event = 0, error = 0;
  const bool ok = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
  xconnect::closeDisplay(display);
  return ok;
}

}  // namespace platform::system_dbus
