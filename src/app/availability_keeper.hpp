#pragma once
// Keeps the machine from idle sleep for the life of the host and follows the
// displays' and the system's sleep and wake; plus the two feature switches.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/object_will_change.hpp"
#include "app/system_probes.hpp"
#include "platform/executor.hpp"

namespace app {

// A hold on the system that keeps it from idle sleep (not the displays).
class PowerActivities {
 public:
  virtual ~PowerActivities() = default;
  // None when the platform refused; the activity ends with the token.
  virtual ScopedToken begin(std::string_view reason) = 0;
};

class SystemAvailabilityKeeper {
 public:
  static constexpr std::string_view activityReason = "Sorvell is available for incoming connections";

  // Notifications arrive on the source's thread and are handled on `host`.
  SystemAvailabilityKeeper(platform::Executor host, PowerActivities& activities, SystemNotifications& notifications);
  ~SystemAvailabilityKeeper();
  SystemAvailabilityKeeper(const SystemAvailabilityKeeper&) = delete;
  SystemAvailabilityKeeper& operator=(const SystemAvailabilityKeeper&) = delete;

  // A second call does nothing.
  void start();

  bool displayIsAsleep() const { return displayIsAsleep_; }
  bool systemIsAsleep() const { return systemIsAsleep_; }
  bool holdsActivity() const { return activityToken_ != nullptr; }

  std::function<void()> onWake;
  std::function<void()> onDisplaySleep;
  ObjectWillChange objectWillChange;

 private:
  enum class NotificationKind { displaySleep, displayWake, systemSleep, systemWake };
  void handle(NotificationKind kind);
  void setDisplayIsAsleep(bool value);
  void setSystemIsAsleep(bool value);

  platform::Executor host_;
  PowerActivities& activities_;
  SystemNotifications& notifications_;
  bool displayIsAsleep_ = false;
  bool systemIsAsleep_ = false;
  bool started_ = false;
  ScopedToken activityToken_;
  std::vector<ScopedToken> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// On unless the owner stored false. The owner changes them from outside the
// host, so each call looks at the defaults file afresh (none: the standard
// one), and reads it again whenever it changed.
bool clipboardSyncEnabled(const std::filesystem::path& defaultsFile = {});
bool lockScreenSignInEnabled(const std::filesystem::path& defaultsFile = {});

}  // namespace app
