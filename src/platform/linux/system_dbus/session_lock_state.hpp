#pragma once
// The lock screen's view of the login session: logind's lid switch, the
// session's lock and console state, its Lock call, and local activity
// through the session bus's screensaver. Each call a round trip with a time
// limit; unknown answers read as false.
#include <chrono>
#include <memory>

#include "app/lock_screen_effects.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"

namespace platform::system_dbus {

struct SessionBuses;

class LogindSessionLockState final : public app::SessionLockState {
 public:
  explicit LogindSessionLockState(BusAddresses addresses,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
  ~LogindSessionLockState() override;

  bool lidClosed() override;
  bool sessionOnConsole() override;
  bool screenLocked() override;
  // Asks logind to lock the session. Success means only that the request was
  // taken; whether the screen locked shows in screenLocked().
  std::expected<void, std::string> lock() override;
  void declareUserActivity() override;

 private:
  std::unique_ptr<SessionBuses> buses_;
};

}  // namespace platform::system_dbus
