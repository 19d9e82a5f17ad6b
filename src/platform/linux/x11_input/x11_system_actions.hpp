#pragma once
// System commands on an X desktop: XF86 media keys through XTest (volume
// too: the desktop's media-key handler sets it, so the log can only say the
// key was posted), show-desktop through EWMH, power and lock through the
// callback that reaches the login manager, the shell's views through the one
// that reaches the desktop shell.
#include <functional>

#include "input/system_commands.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_keyboard.hpp"

namespace platform::x11input {

class X11SystemActions final : public input::SystemActions {
 public:
  using Power = std::function<void(input::PowerAction)>;
  using Shell = std::function<void(input::ShellView, input::SystemCommand)>;

  X11SystemActions(X11InputDisplay& display, X11Keyboard& keyboard, Power power, Shell shell = {})
      : display_(display), keyboard_(keyboard), power_(std::move(power)), shell_(std::move(shell)) {}

  static std::uint32_t keysym(input::MediaKey key);

  void postMediaKey(input::MediaKey key) override;
  void requestPower(input::PowerAction action) override;
  void toggleShowDesktop() override;
  void openShellView(input::ShellView view, input::SystemCommand command) override;
  void reportUnavailable(input::SystemCommand command) override;

 private:
  X11InputDisplay& display_;
  X11Keyboard& keyboard_;
  Power power_;
  Shell shell_;
};

}  // namespace platform::x11input
