#pragma once
// The desktop side of remote input on an X display. Host thread only.
#include <memory>

#include "input/clipboard_sync.hpp"
#include "input/key_repeat.hpp"
#include "input/keyboard_posting.hpp"
#include "input/pointer_injection.hpp"
#include "platform/executor.hpp"
#include "platform/linux/dbus/desktop_shell.hpp"
#include "platform/linux/dbus/logind_power.hpp"
#include "platform/linux/x11_input/asio_input_scheduler.hpp"
#include "platform/linux/x11_input/x11_applications.hpp"
#include "platform/linux/x11_input/x11_clipboard.hpp"
#include "platform/linux/x11_input/x11_display_layout.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_keyboard.hpp"
#include "platform/linux/x11_input/x11_pointer_sink.hpp"
#include "platform/linux/x11_input/x11_system_actions.hpp"
#include "platform/timers.hpp"
#include "session/input_effects.hpp"

namespace platform::x11input {

// The injectors and desktop services over one X connection.
class X11DesktopInput {
 public:
  // None when the display (like $DISPLAY) cannot be opened or lacks XTest
  // or XKB; `error` then says why.
  static std::unique_ptr<X11DesktopInput> open(platform::Executor executor, const platform::Clock& clock,
                                               X11InputError* error = nullptr);
  X11DesktopInput(const X11DesktopInput&) = delete;
  X11DesktopInput& operator=(const X11DesktopInput&) = delete;

  session::DesktopInput desktop();
  // Ends any repeat and lets go of the keys the host holds, so that a quit
  // cut short leaves the keyboard as it found it.
  void releaseHeldKeys();
  input::KeyboardInjector& keyboard() { return *keyboard_; }
  // None when the display lacks XFixes: clipboard text is then dropped.
  input::ClipboardMonitor* clipboard() { return clipboard_.get(); }
  input::RunningApplicationsSource& applications() { return applications_; }
  // Seconds since the owner's own last input (ours left out).
  double localIdleSeconds() { return display_->localIdleSeconds(); }

 private:
  X11DesktopInput(platform::Executor executor, const platform::Clock& clock, std::unique_ptr<X11InputDisplay> display,
                  std::unique_ptr<X11Keyboard> keys);

  std::unique_ptr<X11InputDisplay> display_;
  std::unique_ptr<X11Keyboard> keys_;
  AsioInputScheduler scheduler_;
  X11PointerSink pointerSink_;
  X11DisplayLayout layout_;
  platform::dbus::LogindPowerControl power_;
  platform::dbus::DesktopShellControl shell_;
  X11SystemActions system_;
  X11RunningApplications applications_;
  std::unique_ptr<input::PointerInjector> pointer_;
  std::unique_ptr<input::KeyboardInjector> keyboard_;
  std::unique_ptr<input::KeyRepeater> repeater_;
  std::unique_ptr<X11Clipboard> clipboardBackend_;
  std::unique_ptr<input::ClipboardMonitor> clipboard_;
};

}  // namespace platform::x11input
