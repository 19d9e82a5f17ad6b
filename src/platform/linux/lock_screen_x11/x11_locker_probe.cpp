#include "platform/linux/lock_screen_x11/x11_locker_probe.hpp"

#include <X11/Xlib.h>

#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::lockscreenx11 {

std::unique_ptr<X11LockerKeyboardProbe> X11LockerKeyboardProbe::open(const std::optional<std::string>& name) {
  Display* display = xconnect::openDisplay(name);
  if (!display) return nullptr;
  return std::unique_ptr<X11LockerKeyboardProbe>(new X11LockerKeyboardProbe(display));
}

X11LockerKeyboardProbe::~X11LockerKeyboardProbe() { xconnect::closeDisplay(display_); }

bool X11LockerKeyboardProbe::lockerHoldsKeyboard() {
  const int status =
      XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) {
    // Nobody held it: give it straight back.
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return false;
  }
  // A frozen or unviewable grab is no locker reading keys either.
  return status == AlreadyGrabbed;
}

}  // namespace platform::lockscreenx11
