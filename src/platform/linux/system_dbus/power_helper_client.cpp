#include "platform/linux/system_dbus/power_helper_client.hpp"

#include "platform/linux/system_dbus/bus_connection.hpp"
#include "platform/log.hpp"

namespace platform::system_dbus {

const char* describe(PowerHelperError error) {
  switch (error) {
    case PowerHelperError::unconfigured: return "unconfigured";
    case PowerHelperError::cannotConnect: return "cannotConnect";
    case PowerHelperError::notRunning: return "notRunning";
    case PowerHelperError::untrustedPeer: return "untrustedPeer";
    case PowerHelperError::callFailed: return "callFailed";
    case PowerHelperError::badReply: return "badReply";
  }
  return "unknown";
}

namespace {
constexpr const char* busDaemon = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

std::string objectPath(const std::string& busName) {
  std::string path = "/" + busName;
  for (auto& c : path)
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  return path;
}

std::expected<std::string, PowerHelperError> trustedOwner(sd_bus* bus, const app::PowerHelper::Requirement& req) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::expected<std::string, PowerHelperError> result = std::unexpected(PowerHelperError::notRunning);
  if (sd_bus_call_method(bus, busDaemon, busPath, busDaemon, "GetNameOwner", &error, &reply, "s",
                         req.busName.c_str()) >= 0) {
    const char* owner = nullptr;
    if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner) result = std::string(owner);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  if (!result) return result;

  reply = nullptr;
  std::uint32_t uid = 0;
  bool known = false;
  if (sd_bus_call_method(bus, busDaemon, busPath, busDaemon, "GetConnectionUnixUser", &error, &reply, "s",
                         result->c_str()) >= 0)
    known = sd_bus_message_read(reply, "u", &uid) >= 0;
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  if (!known || uid != req.ownerUid) {
    platform::Logger::power().error("Power helper refused: %{public}s is not owned by the required user",
                                    req.busName.c_str());
    return std::unexpected(PowerHelperError::untrustedPeer);
  }
  return result;
}
}  // namespace

PowerHelperClient::PowerHelperClient(std::optional<app::PowerHelper::Requirement> requirement,
                                     std::optional<std::string> systemBus, std::chrono::milliseconds timeout)
    : requirement_(std::move(requirement)), systemBus_(std::move(systemBus)), timeout_(timeout) {}

std::expected<std::string, PowerHelperError> PowerHelperClient::verifiedPeer() {
  if (!requirement_ || !app::PowerHelper::isValidBusName(requirement_->busName))
    return std::unexpected(PowerHelperError::unconfigured);
  Bus bus = openBus(systemBus_, true, timeout_);
  if (!bus) return std::unexpected(PowerHelperError::cannotConnect);
  return trustedOwner(bus.bus, *requirement_);
}

std::expected<PowerHelperSessionReply, PowerHelperError> PowerHelperClient::requestSession(bool externalDisplay) {
  if (!requirement_ || !app::PowerHelper::isValidBusName(requirement_->busName))
    return std::unexpected(PowerHelperError::unconfigured);
  Bus bus = openBus(systemBus_, true, timeout_);
  if (!bus) return std::unexpected(PowerHelperError::cannotConnect);
  auto owner = trustedOwner(bus.bus, *requirement_);
  if (!owner) return std::unexpected(owner.error());

  const auto path = objectPath(requirement_->busName);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::expected<PowerHelperSessionReply, PowerHelperError> result = std::unexpected(PowerHelperError::callFailed);
  if (sd_bus_call_method(bus.bus, owner->c_str(), path.c_str(), requirement_->busName.c_str(), requestSessionMethod,
                         &error, &reply, "b", externalDisplay ? 1 : 0) >= 0) {
    PowerHelperSessionReply r;
    if (sd_bus_message_read(reply, "xd", &r.status, &r.secondsLeft) >= 0)
      result = r;
    else
      result = std::unexpected(PowerHelperError::badReply);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

}  // namespace platform::system_dbus
