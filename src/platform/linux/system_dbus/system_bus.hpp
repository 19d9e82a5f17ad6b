#pragma once
// The machine's login session, power sources and screensaver as the host's
// probes, notifications and idle hold: logind and UPower on the system bus,
// org.freedesktop.ScreenSaver on the session bus. sd-bus stays in the .cpp.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/availability_keeper.hpp"
#include "app/system_probes.hpp"
#include "platform/linux/system_dbus/x11_display_sleep.hpp"

struct sd_bus_message;

namespace platform::system_dbus {

// Where to reach the buses; none means the machine's own. Tests pass a
// private bus for both.
struct BusAddresses {
  std::optional<std::string> system;
  std::optional<std::string> session;
  // The login session to follow: $XDG_SESSION_ID when it is a plain
  // identifier, else the caller's own ("auto").
  std::string sessionID = defaultSessionID();
  static std::string defaultSessionID();
};

// Each call a round trip with a time limit; a failed call answers as the
// probes' contract says and reconnects on the next.
class SystemBusProbes final : public app::SystemProbes {
 public:
  explicit SystemBusProbes(BusAddresses addresses, std::chrono::milliseconds timeout = std::chrono::milliseconds(500),
                           std::string drmFolder = "/sys/class/drm");
  ~SystemBusProbes() override;

  bool screenIsLocked() override;
  bool sessionIsOnConsole() override;
  bool consoleScreenIsLocked() override;
  bool lidIsClosed() override;
  bool externalDisplayOnline() override;
  double hidIdleSeconds() override;
  std::optional<bool> providingPowerIsBattery() override;

 private:
  struct Buses;
  std::unique_ptr<Buses> buses_;
  std::string drmFolder_;
};

// The boolean properties of a PropertiesChanged(s interface, a{sv}
// changed, as invalidated) signal's changed set, in order; reading stops at
// the first part that does not read.
std::vector<std::pair<std::string, bool>> changedBooleanProperties(sd_bus_message* m);

// A connector other than a built-in panel (eDP, LVDS, DSI) reports
// "connected" under `drmFolder`.
bool externalDisplayConnected(const std::string& drmFolder);

// Sleep and wake (logind PrepareForSleep), lock state (the session's
// LockedHint, the screensaver's ActiveChanged) and the power source (UPower
// OnBattery), each signal accepted only from the name's owner; display sleep
// from the X display `x11Display` when given. Observers run on the watch's
// own threads.
class SystemBusWatch final : public app::SystemNotifications {
 public:
  explicit SystemBusWatch(BusAddresses addresses,
                          std::optional<std::string> x11Display = x11DisplayFromEnvironment());
  ~SystemBusWatch() override;
  SystemBusWatch(const SystemBusWatch&) = delete;
  SystemBusWatch& operator=(const SystemBusWatch&) = delete;

  app::ScopedToken addObserver(app::SystemNotification kind, std::function<void()> handler) override;
  // Whether the signal subscriptions are in place on each bus.
  bool watchingSystemBus() const;
  bool watchingSessionBus() const;
  bool watchingDisplays() const { return displaySleep_ && displaySleep_->watching(); }

  // Internal: called on the watch thread.
  void deliver(app::SystemNotification kind);

 private:
  struct Loop;
  void remove(std::uint64_t id);

  mutable std::mutex lock_;
  std::map<std::uint64_t, std::pair<app::SystemNotification, std::shared_ptr<std::function<void()>>>> observers_;
  std::uint64_t nextID_ = 1;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<X11DisplaySleepWatch> displaySleep_;
};

// logind's "idle" inhibitor, held while the token lives.
class LogindIdleInhibitor final : public app::PowerActivities {
 public:
  explicit LogindIdleInhibitor(std::optional<std::string> systemBus = std::nullopt,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  app::ScopedToken begin(std::string_view reason) override;

 private:
  std::optional<std::string> systemBus_;
  std::chrono::milliseconds timeout_;
};

}  // namespace platform::system_dbus
