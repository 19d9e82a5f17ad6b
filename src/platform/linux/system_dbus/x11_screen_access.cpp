#include "platform/linux/system_dbus/x11_screen_access.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

namespace platform::system_dbus {

namespace {
std::mutex handlerLock;
int ignoreError(Display*, XErrorEvent*) { return 0; }
}  // namespace

bool x11ScreenCaptureAllowed() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool ok = false;
  {
    std::lock_guard guard(handlerLock);
    auto previous = XSetErrorHandler(ignoreError);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (image) {
      ok = true;
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return ok;
}

bool X11PermissionChecks::processTrusted() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int opcode = 0, event = 0, error = 0;
  const bool ok = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
  XCloseDisplay(display);
  return ok;
}

}  // namespace platform::system_dbus
