/*
 * Runs each setup step only while the earlier ones succeeded, so the first negative result is the
 * one reported, and releases a half-built bus before returning null.
 */
#include "platform/linux/bus_open/open_bus.hpp"

namespace platform::dbus {

sd_bus* openBus(const std::optional<std::string>& address, bool system, int* error) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address) {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  } else {
    r = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  }
  if (r >= 0) return bus;
  sd_bus_unref(bus);
  if (error) *error = r;
  return nullptr;
}

}  // namespace platform::dbus
