#pragma once
// The desktop side of remote input on an X display, and the session
// manager as the input path sees it. Host thread only.
#include <memory>
#include <optional>
#include <string>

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
#include "session/session_services.hpp"

namespace session {
class HostSessionManager;
}

namespace host {

// The injectors and desktop services over one X connection.
class X11DesktopInput {
 public:
  // None when the display (like $DISPLAY) cannot be opened or lacks XTest
  // or XKB; `error` then says why.
  static std::unique_ptr<X11DesktopInput> open(platform::Executor executor, const platform::Clock& clock,
                                               platform::x11input::X11InputError* error = nullptr);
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
  X11DesktopInput(platform::Executor executor, const platform::Clock& clock,
                  std::unique_ptr<platform::x11input::X11InputDisplay> display,
                  std::unique_ptr<platform::x11input::X11Keyboard> keys);

  std::unique_ptr<platform::x11input::X11InputDisplay> display_;
  std::unique_ptr<platform::x11input::X11Keyboard> keys_;
  platform::x11input::AsioInputScheduler scheduler_;
  platform::x11input::X11PointerSink pointerSink_;
  platform::x11input::X11DisplayLayout layout_;
  platform::dbus::LogindPowerControl power_;
  platform::dbus::DesktopShellControl shell_;
  platform::x11input::X11SystemActions system_;
  platform::x11input::X11RunningApplications applications_;
  std::unique_ptr<input::PointerInjector> pointer_;
  std::unique_ptr<input::KeyboardInjector> keyboard_;
  std::unique_ptr<input::KeyRepeater> repeater_;
  std::unique_ptr<platform::x11input::X11Clipboard> clipboardBackend_;
  std::unique_ptr<input::ClipboardMonitor> clipboard_;
};

// The session manager, the remote-access gate and the trust store as the
// input path needs them; the manager is held weakly.
class SessionInputPathHost final : public session::InputPathHost {
 public:
  SessionInputPathHost(std::weak_ptr<session::HostSessionManager> manager,
                       std::shared_ptr<session::RemoteAccessEnforcement> access,
                       std::shared_ptr<session::SessionTrustStore> trust)
      : manager_(std::move(manager)), access_(std::move(access)), trust_(std::move(trust)) {}

  bool accessAllowed(const protocol::Uuid& device) const override { return access_->check(device); }
  std::shared_ptr<session::PhoneLine> controlLine(const protocol::Uuid& device) override;
  bool screenLockedNotified() const override;
  std::optional<protocol::Uuid> controlConnection(const protocol::Uuid& device) const override;
  bool isTrusted(const protocol::Uuid& device) const override { return trust_->record(device).has_value(); }
  void logInputDelay(const std::string& summary, const protocol::Uuid& connection) override;
  void publishRunningApplications() override;
  void forwardAgentMessage(const protocol::Bytes& json, const protocol::Uuid& device,
                           const protocol::Uuid& connection) override;

 private:
  std::weak_ptr<session::HostSessionManager> manager_;
  std::shared_ptr<session::RemoteAccessEnforcement> access_;
  std::shared_ptr<session::SessionTrustStore> trust_;
};

}  // namespace host
