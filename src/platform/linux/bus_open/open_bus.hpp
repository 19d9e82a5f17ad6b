#pragma once
// A new connection to a bus: the one at `address`, else the machine's
// system bus or the environment's session bus. Null when it cannot be made;
// `error` then holds the negative errno.
#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace platform::dbus {

sd_bus* openBus(const std::optional<std::string>& address, bool system, int* error = nullptr);

}  // namespace platform::dbus
