/*
 * Binds the shared pointer and keyboard injectors to one PortalDesktop, which receives the events
 * of both, and sends key repeats back through the same keyboard injector.
 */
#include "platform/linux/wayland/portal_input.hpp"

#include <chrono>

namespace platform::wayland {

PortalDesktopInput::PortalDesktopInput(platform::Executor executor, const platform::Clock& clock,
                                       PortalDesktop& desktop)
    : desktop_(desktop),
      scheduler_(executor),
      pointer_(desktop,
               [&clock] {
                 // Nanoseconds of uptime. The clock is captured by reference, so it must outlive
                 // this object, as must the desktop.
                 return static_cast<std::uint64_t>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(clock.uptimeNow().time_since_epoch())
                         .count());
               }),
      keyboard_(desktop, desktop),
      repeater_(scheduler_, [this](protocol::SpecialKey key, protocol::KeyModifiers modifiers) {
        keyboard_.postRepeat(key, modifiers);
      }) {}

session::DesktopInput PortalDesktopInput::desktop() {
  return session::DesktopInput{pointer_, keyboard_, repeater_, desktop_, desktop_, desktop_, nullptr};
}

}  // namespace platform::wayland
