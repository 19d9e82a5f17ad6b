#pragma once
// Low power mode on Linux: power-profiles-daemon's active profile
// "power-saver" (under its current name or the older net.hadess one), and
// where no profile daemon answers, UPower's OnBattery. Followed live on a
// thread of its own; signals count only from the names' owners.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/low_power_mode.hpp"

namespace platform::system_dbus {

class LowPowerWatch final : public app::LowPowerMode {
 public:
  // `systemBus` none: the machine's system bus.
  explicit LowPowerWatch(std::optional<std::string> systemBus = std::nullopt);
  ~LowPowerWatch() override;
  LowPowerWatch(const LowPowerWatch&) = delete;
  LowPowerWatch& operator=(const LowPowerWatch&) = delete;

  bool isOn() const override;
  app::ScopedToken observe(std::function<void(bool)> changed) override;
  // The bus answered and the subscriptions are in place.
  bool watching() const;

  // Internal: the watch thread's new reading.
  void publish(bool on);

 private:
  struct Loop;
  void remove(std::uint64_t id);

  mutable std::mutex lock_;
  bool on_ = false;
  std::map<std::uint64_t, std::shared_ptr<std::function<void(bool)>>> observers_;
  std::uint64_t nextID_ = 1;
  std::unique_ptr<Loop> loop_;
};

}  // namespace platform::system_dbus
