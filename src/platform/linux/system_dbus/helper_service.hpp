#pragma once
// The power helper's registration as a systemd system service: its unit
// file's state is the registration, and enabling or disabling the unit file
// goes through systemd (and polkit, which may ask the owner or refuse).
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "app/lid_closed_session.hpp"
#include "platform/linux/system_dbus/bus_connection.hpp"

namespace platform::system_dbus {

class SystemdHelperService final : public app::PowerHelperService {
 public:
  // "<helper identifier>.service"; `busAddress` none: the machine's system bus.
  static std::string unitName();
  explicit SystemdHelperService(std::string unit = unitName(), std::optional<std::string> busAddress = std::nullopt,
                                std::chrono::milliseconds timeout = std::chrono::seconds(2));

  app::HelperServiceStatus status() override;
  std::expected<void, std::string> registerService() override;
  void unregisterService(std::function<void(std::optional<std::string>)> done) override;
  // Linux has no settings page for this: the log says what to run.
  void openApprovalSettings() override;

  // The unit file state systemd reports, as the controller reads it.
  static app::HelperServiceStatus statusOf(const std::string& unitFileState);

 private:
  sd_bus* bus();

  const std::string unit_;
  const std::optional<std::string> busAddress_;
  const std::chrono::milliseconds timeout_;
  std::mutex lock_;
  Bus bus_;
};

}  // namespace platform::system_dbus
