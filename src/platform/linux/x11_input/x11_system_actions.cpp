/*
 * Carries out system commands by four routes: media keys as key taps through the keyboard object,
 * show-desktop as a message to the window manager, and power and shell views through callbacks
 * given at construction. An empty callback means the desktop has no such service, and the command
 * ends in an error log line. The display and keyboard are references and must outlive this object.
 */
#include "platform/linux/x11_input/x11_system_actions.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/log.hpp"

namespace platform::x11input {

// A value outside the enumeration falls out of the switch and yields 0, which is X's NoSymbol.
std::uint32_t X11SystemActions::keysym(input::MediaKey key) {
  switch (key) {
    case input::MediaKey::mute: return 0x1008FF12;        // XF86AudioMute
    case input::MediaKey::volumeDown: return 0x1008FF11;  // XF86AudioLowerVolume
    case input::MediaKey::volumeUp: return 0x1008FF13;    // XF86AudioRaiseVolume
    case input::MediaKey::playPause: return 0x1008FF14;   // XF86AudioPlay
    case input::MediaKey::previousTrack: return 0x1008FF16;
    case input::MediaKey::nextTrack: return 0x1008FF17;
  }
  return 0;
}

void X11SystemActions::postMediaKey(input::MediaKey key) {
  if (keyboard_.tapKeysym(keysym(key)))
    platform::Logger::input().info("Posted the %{public}s media key", input::describe(key));
  else
    platform::Logger::input().error("System command %{public}s failed: no key could be posted", input::describe(key));
}

void X11SystemActions::requestPower(input::PowerAction action) {
  if (power_) {
    power_(action);
    return;
  }
  platform::Logger::input().error("System command %{public}s failed: no login manager", input::describe(action));
}

void X11SystemActions::toggleShowDesktop() {
  Display* d = display_.display();
  const Atom showing = XInternAtom(d, "_NET_SHOWING_DESKTOP", False);
  // Reads a root window property of 32-bit items. A missing property, another type or another
  // format gives an empty list, so callers needn't tell these apart. The count is in 32-bit units:
  // 4096 reads at most that many atoms.
  auto read = [&](Atom property, Atom type, long count) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, display_.root(), property, 0, count, False, type, &actual, &format, &items, &after,
                           &data) == Success &&
        data && format == 32) {
      // Xlib hands format 32 data over as an array of long, which is 8 bytes per item on 64-bit
      // Linux, so reading it as uint32_t would split the values.
      const auto* v = reinterpret_cast<const unsigned long*>(data);
      out.assign(v, v + items);
    }
    // Xlib may allocate the buffer even when the format is not the wanted one, so it is freed
    // outside the success branch.
    if (data) XFree(data);
    return out;
  };
  const auto supported = read(XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 4096);
  // EWMH window managers list the hints they honour in _NET_SUPPORTED; without this check the
  // message below could be ignored silently.
  if (std::find(supported.begin(), supported.end(), showing) == supported.end()) {
    platform::Logger::input().error("System command showDesktop isn't available: the window manager lacks it");
    return;
  }
  const auto current = read(showing, XA_CARDINAL, 1);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = display_.root();
  event.xclient.message_type = showing;
  event.xclient.format = 32;
  // The message carries the wanted state, not a toggle: a current value of 1 sends 0, while 0 or
  // an unset property sends 1.
  event.xclient.data.l[0] = (!current.empty() && current.front() != 0) ? 0 : 1;
  // EWMH requests go to the root window with both substructure masks, which is how the window
  // manager gets them.
  XSendEvent(d, display_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // No reply is awaited here, so without the flush the request could stay in Xlib's output buffer.
  XFlush(d);
  platform::Logger::input().info("Asked the window manager to toggle the desktop");
}

void X11SystemActions::openShellView(input::ShellView view, input::SystemCommand command) {
  if (shell_) shell_(view, command);
  else reportUnavailable(command);
}

void X11SystemActions::reportUnavailable(input::SystemCommand command) {
  platform::Logger::input().error("System command %{public}s isn't available on this desktop",
                                  input::describe(command));
}

}  // namespace platform::x11input
