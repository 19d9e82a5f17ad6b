/*
 * Asks systemd's manager for a unit file's state and has it enable or disable that unit. The three
 * operations take the same lock, hold it across a blocking bus call, and share one connection,
 * which is opened on first use and replaced once it is no longer open. A status query that fails
 * reads as notFound, whereas enabling and disabling hand back the error text.
 */
#include "platform/linux/system_dbus/helper_service.hpp"

#include <array>

#include "app/power_helper_peer.hpp"
#include "platform/log.hpp"

namespace platform::system_dbus {

namespace {

constexpr const char* systemd = "org.freedesktop.systemd1";
constexpr const char* systemdPath = "/org/freedesktop/systemd1";
constexpr const char* manager = "org.freedesktop.systemd1.Manager";

std::string describe(const sd_bus_error& error, int r) {
  // Prefers the readable message, then the D-Bus error name, then the number: r = -13 with an
  // empty error gives "error 13". Callers must do this before freeing the error.
  if (error.message) return error.message;
  if (error.name) return error.name;
  return "error " + std::to_string(-r);
}

}  // namespace

std::string SystemdHelperService::unitName() { return std::string(app::PowerHelper::helperIdentifier()) + ".service"; }

SystemdHelperService::SystemdHelperService(std::string unit, std::optional<std::string> busAddress,
                                           std::chrono::milliseconds timeout)
    : unit_(std::move(unit)), busAddress_(std::move(busAddress)), timeout_(timeout) {}

sd_bus* SystemdHelperService::bus() {
  // Callers must hold lock_. Assigning the new Bus closes the old connection, so a pointer from an
  // earlier call must not be kept.
  if (!bus_ || sd_bus_is_open(bus_.bus) <= 0) bus_ = openBus(busAddress_, true, timeout_);
  return bus_.bus;
}

app::HelperServiceStatus SystemdHelperService::statusOf(const std::string& state) {
  using Status = app::HelperServiceStatus;
  // A static or generated unit is started on demand and needs no enabling.
  for (const char* usable : {"enabled", "enabled-runtime", "static", "indirect", "generated", "transient", "linked",
                             "linked-runtime", "alias"})
    if (state == usable) return Status::enabled;
  // Strings matched nowhere, such as "masked", end as notFound.
  if (state == "disabled") return Status::notRegistered;
  return Status::notFound;
}

app::HelperServiceStatus SystemdHelperService::status() {
  std::lock_guard guard(lock_);
  sd_bus* b = bus();
  if (!b) return app::HelperServiceStatus::notFound;
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(b, systemd, systemdPath, manager, "GetUnitFileState", &error, &reply, "s",
                                   unit_.c_str());
  sd_bus_error_free(&error);
  const char* state = nullptr;
  std::optional<std::string> read;
  // The text points into the reply, so it is copied before the reply is released.
  if (r >= 0 && sd_bus_message_read(reply, "s", &state) >= 0 && state) read = state;
  sd_bus_message_unref(reply);
  return read ? statusOf(*read) : app::HelperServiceStatus::notFound;
}

std::expected<void, std::string> SystemdHelperService::registerService() {
  std::lock_guard guard(lock_);
  sd_bus* b = bus();
  if (!b) return std::unexpected(std::string("the system bus is unavailable"));
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(b, &call, systemd, systemdPath, manager, "EnableUnitFiles");
  // The array must end in a null pointer. The temporary lives until the end of this statement,
  // which is long enough because sd-bus copies the strings into the message.
  if (r >= 0) r = sd_bus_message_append_strv(call, const_cast<char**>(std::array<const char*, 2>{unit_.c_str(), nullptr}.data()));
  // Runtime and force are both off: the change survives a reboot, and conflicting links are not
  // replaced.
  if (r >= 0) r = sd_bus_message_append(call, "bb", 0, 0);
  // polkit may ask the owner.
  if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call, 1);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  // Each step runs only if the one before succeeded, so r keeps the first failure. The zero
  // selects the connection's own time limit.
  if (r >= 0) r = sd_bus_call(b, call, 0, &error, &reply);
  std::expected<void, std::string> result;
  if (r < 0) result = std::unexpected(describe(error, r));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return result;
}

void SystemdHelperService::unregisterService(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> failure;
  {
    std::lock_guard guard(lock_);
    sd_bus* b = bus();
    if (!b) {
      failure = "the system bus is unavailable";
    } else {
      sd_bus_message* call = nullptr;
      int r = sd_bus_message_new_method_call(b, &call, systemd, systemdPath, manager, "DisableUnitFiles");
      if (r >= 0)
        r = sd_bus_message_append_strv(call, const_cast<char**>(std::array<const char*, 2>{unit_.c_str(), nullptr}.data()));
      if (r >= 0) r = sd_bus_message_append(call, "b", 0);
      if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call, 1);
      sd_bus_error error{};
      sd_bus_message* reply = nullptr;
      if (r >= 0) r = sd_bus_call(b, call, 0, &error, &reply);
      if (r < 0) failure = describe(error, r);
      sd_bus_error_free(&error);
      sd_bus_message_unref(reply);
      sd_bus_message_unref(call);
    }
  }
  // Runs on the calling thread once lock_ is released, so the callback may call status() without
  // deadlocking. An empty optional means success.
  if (done) done(failure);
}

void SystemdHelperService::openApprovalSettings() {
  platform::Logger::power().notice("Lid session: allow the power helper with \"systemctl enable %{public}s\"", unit_);
}

}  // namespace platform::system_dbus
