#pragma once
// The desktop side of remote input in a Wayland session: the same
// injectors and key repeat as on X11, posting through the portal session.
// Host thread only.
#include <memory>

#include "input/key_repeat.hpp"
#include "input/keyboard_posting.hpp"
#include "input/pointer_injection.hpp"
#include "platform/executor.hpp"
#include "platform/linux/wayland/portal_desktop.hpp"
#include "platform/linux/x11_input/asio_input_scheduler.hpp"
#include "platform/timers.hpp"
#include "session/input_effects.hpp"

namespace platform::wayland {

class PortalDesktopInput {
 public:
  PortalDesktopInput(platform::Executor executor, const platform::Clock& clock,
                     PortalDesktop& desktop);
  PortalDesktopInput(const PortalDesktopInput&) = delete;
  PortalDesktopInput& operator=(const PortalDesktopInput&) = delete;

  session::DesktopInput desktop();
  input::KeyboardInjector& keyboard() { return keyboard_; }
  input::RunningApplicationsSource& applications() { return desktop_; }
  void releaseHeldKeys() { repeater_.cancel(); }

 private:
  PortalDesktop& desktop_;
  platform::x11input::AsioInputScheduler scheduler_;
  input::PointerInjector pointer_;
  input::KeyboardInjector keyboard_;
  input::KeyRepeater repeater_;
};

}  // namespace platform::wayland
