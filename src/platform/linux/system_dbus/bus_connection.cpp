/*
 * Wraps sd-bus connection setup and single-property reads so that a failure becomes an empty value
 * instead of an error code. The connection comes back in an owning Bus, while the readers borrow a
 * raw pointer and turn a null one into nullopt, so the result of a failed open can be passed
 * straight on.
 */
#include "platform/linux/system_dbus/bus_connection.hpp"

#include "platform/linux/bus_open/open_bus.hpp"

#include <cstdlib>

namespace platform::system_dbus {

Bus openBus(const std::optional<std::string>& address, bool system, std::chrono::milliseconds timeout) {
  int r = 0;
  sd_bus* bus = platform::dbus::openBus(address, system, &r);
  // sd-bus counts in microseconds: 2000 ms becomes 2000000. The limit then covers calls that name
  // no timeout of their own, the property reads below included.
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(timeout.count()) * 1000);
  if (r < 0) {
    if (bus) sd_bus_flush_close_unref(bus);
    return Bus{};
  }
  return Bus{bus};
}

std::optional<bool> getBool(sd_bus* bus, const char* service, const char* path, const char* interface,
                            const char* property) {
  if (!bus) return std::nullopt;
  sd_bus_error error{};
  // sd-bus writes a D-Bus boolean as a whole int, so a C++ bool here would be overrun.
  int value = 0;
  const int r = sd_bus_get_property_trivial(bus, service, path, interface, property, &error, 'b', &value);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return value != 0;
}

std::optional<std::string> getString(sd_bus* bus, const char* service, const char* path, const char* interface,
                                     const char* property) {
  if (!bus) return std::nullopt;
  sd_bus_error error{};
  char* value = nullptr;
  const int r = sd_bus_get_property_string(bus, service, path, interface, property, &error, &value);
  sd_bus_error_free(&error);
  if (r < 0 || !value) return std::nullopt;
  // The string was allocated for the caller, hence the copy and the free.
  std::string text(value);
  std::free(value);
  return text;
}

std::optional<std::uint64_t> getUInt64(sd_bus* bus, const char* service, const char* path, const char* interface,
                                       const char* property) {
  if (!bus) return std::nullopt;
  sd_bus_error error{};
  std::uint64_t value = 0;
  const int r = sd_bus_get_property_trivial(bus, service, path, interface, property, &error, 't', &value);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return value;
}

}  // namespace platform::system_dbus
