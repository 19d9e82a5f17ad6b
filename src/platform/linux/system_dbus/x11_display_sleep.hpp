#pragma once
// Display sleep on X11: the server's DPMS power level, polled, and its
// screen saver's notify events (a forced DPMS off also starts the screen
// saver, and a server without DPMS still blanks through it). Transitions are
// delivered as displaysSlept / displaysWoke on the watch's own thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/system_probes.hpp"

namespace platform::system_dbus {

// $DISPLAY, none when unset or empty.
std::optional<std::string> x11DisplayFromEnvironment();

class X11DisplaySleepWatch {
 public:
  using Deliver = std::function<void(app::SystemNotification)>;
  // Connects to `display` (retrying while it cannot be reached) and delivers
  // each change from the state found at connection.
  X11DisplaySleepWatch(std::string display, Deliver deliver,
                       std::chrono::milliseconds pollInterval = std::chrono::seconds(1));
  ~X11DisplaySleepWatch();
  X11DisplaySleepWatch(const X11DisplaySleepWatch&) = delete;
  X11DisplaySleepWatch& operator=(const X11DisplaySleepWatch&) = delete;

  // Connected to the display, with the state read at least once.
  bool watching() const { return watching_; }

 private:
  void run();

  std::string display_;
  Deliver deliver_;
  std::chrono::milliseconds pollInterval_;
  int stopFd_ = -1;
  std::atomic<bool> watching_{false};
  std::thread thread_;
};

}  // namespace platform::system_dbus
