#pragma once
// The desktop's own overview, application grid and search, asked of the
// shell that runs the session over the session bus: GNOME Shell or KDE
// Plasma, whichever answers. Calls go out on a worker thread of its own with
// a time limit each, never starting a service that is not running.
#include <chrono>
#include <optional>
#include <string>

#include "input/system_commands.hpp"
#include "platform/linux/dbus/call_worker.hpp"

namespace platform::dbus {

class DesktopShellControl {
 public:
  // `busAddress` none: the session bus of the environment.
  explicit DesktopShellControl(std::optional<std::string> busAddress = std::nullopt,
                               std::chrono::milliseconds timeout = std::chrono::seconds(2));
  DesktopShellControl(const DesktopShellControl&) = delete;
  DesktopShellControl& operator=(const DesktopShellControl&) = delete;

  // Returns at once; which shell opened the view, or that none did, goes to
  // the log under the command's name.
  void open(input::ShellView view, input::SystemCommand command);

 private:
  void perform(input::ShellView view, input::SystemCommand command);

  std::optional<std::string> busAddress_;
  std::chrono::milliseconds timeout_;
  CallWorker worker_{"desktop shell"};
};

}  // namespace platform::dbus
