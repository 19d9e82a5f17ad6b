#pragma once
// Facts of the login session and the hardware, read on demand, and the
// system's notifications about them; plus the debounced screen-lock flag and
// the power-source flag that the status report carries.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/object_will_change.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "video/video_links.hpp"

namespace app {

// Every probe answers false (infinity for the idle time) when the platform
// cannot tell; none reports an error. Synchronous; may block briefly.
class SystemProbes {
 public:
  virtual ~SystemProbes() = default;
  virtual bool screenIsLocked() = 0;
  virtual bool sessionIsOnConsole() = 0;
  virtual bool consoleScreenIsLocked() = 0;
  virtual bool lidIsClosed() = 0;
  virtual bool externalDisplayOnline() = 0;
  virtual double hidIdleSeconds() = 0;
  // Whether the battery provides power now; none when the power sources
  // cannot be read.
  virtual std::optional<bool> providingPowerIsBattery() = 0;
};

enum class SystemNotification {
  screenLocked,
  screenUnlocked,
  displaysSlept,
  displaysWoke,
  willSleep,
  didWake,
  powerSourceChanged,
};

// Delivers notifications on a thread of its own; observers hop to the host
// thread themselves. Dropping the token removes the observer.
class SystemNotifications {
 public:
  virtual ~SystemNotifications() = default;
  [[nodiscard]] virtual ScopedToken addObserver(SystemNotification kind, std::function<void()> handler) = 0;
};

// The screen-locked flag: notifications set it at once, a poll that
// contradicts it only counts, two in a row flip it.
class ScreenLockTracker {
 public:
  void start(bool probed) {
    state_ = video::ScreenLockState::start(probed);
  }
  // Each returns whether `screenLocked` changed.
  bool notified(bool locked) { return state_.notify(locked); }
  bool polled(bool probed) { return state_.probe(probed); }
  bool screenLocked() const { return state_.locked; }
  const video::ScreenLockState& state() const { return state_; }

 private:
  video::ScreenLockState state_;
};

// Keeps the last known answer when the power sources cannot be read.
class PowerSourceTracker {
 public:
  // Whether `onBattery` changed.
  bool read(std::optional<bool> providingIsBattery) {
    if (!providingIsBattery || *providingIsBattery == onBattery_) return false;
    onBattery_ = *providingIsBattery;
    return true;
  }
  bool onBattery() const { return onBattery_; }

 private:
  bool onBattery_ = false;
};

// The lock, sleep and power facts of the machine, kept on the host thread:
// the lock poll every 5 s, the power source every 20 s and on its change
// notification, will-sleep / did-wake as `goingToSleep`.
class SystemStateWatch {
 public:
  static constexpr auto lockPollInterval = std::chrono::seconds(5);
  static constexpr auto powerPollInterval = std::chrono::seconds(20);

  SystemStateWatch(platform::Executor host, platform::Timers& timers, SystemProbes& probes,
                   SystemNotifications& notifications);
  ~SystemStateWatch();
  SystemStateWatch(const SystemStateWatch&) = delete;
  SystemStateWatch& operator=(const SystemStateWatch&) = delete;

  // Reads the lock and power source once, then observes and polls. Once.
  void start();

  bool screenLocked() const { return lock_.screenLocked(); }
  bool onBattery() const { return power_.onBattery(); }
  bool goingToSleep() const { return goingToSleep_; }
  // Read with the lock: at the start, every poll and every lock notice.
  bool sessionOnConsole() const { return sessionOnConsole_; }
  bool lidClosed() const { return lidClosed_; }

  // Announced before any of the flags changes.
  ObjectWillChange objectWillChange;
  // Runs after every poll and notification, changed or not (the adapter's rebuild).
  std::function<void()> onUpdate;

 private:
  void lockNotified(bool locked);
  void pollLock();
  void readSession();
  void readPower();
  void setGoingToSleep(bool value);
  void updated();

  platform::Executor host_;
  platform::Timers& timers_;
  SystemProbes& probes_;
  SystemNotifications& notifications_;
  ScreenLockTracker lock_;
  PowerSourceTracker power_;
  bool goingToSleep_ = false;
  bool sessionOnConsole_ = false;
  bool lidClosed_ = false;
  bool started_ = false;
  std::vector<ScopedToken> observers_;
  std::vector<platform::TaskHandle> loops_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
