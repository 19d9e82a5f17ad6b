#pragma once
// Opening a bus (the machine's or one at an address) and small sd-bus reads.
#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <string>

namespace platform::system_dbus {

// Owns one reference; null when the bus could not be reached.
struct Bus {
  sd_bus* bus = nullptr;
  Bus() = default;
  explicit Bus(sd_bus* b) : bus(b) {}
  Bus(Bus&& o) noexcept : bus(o.bus) { o.bus = nullptr; }
  Bus& operator=(Bus&& o) noexcept {
    if (this != &o) {
      reset();
      bus = o.bus;
      o.bus = nullptr;
    }
    return *this;
  }
  ~Bus() { reset(); }
  void reset() {
    if (bus) sd_bus_flush_close_unref(bus);
    bus = nullptr;
  }
  explicit operator bool() const { return bus != nullptr; }
};

Bus openBus(const std::optional<std::string>& address, bool system, std::chrono::milliseconds timeout);

std::optional<bool> getBool(sd_bus* bus, const char* service, const char* path, const char* interface,
                            const char* property);
std::optional<std::string> getString(sd_bus* bus, const char* service, const char* path, const char* interface,
                                     const char* property);
std::optional<std::uint64_t> getUInt64(sd_bus* bus, const char* service, const char* path, const char* interface,
                                       const char* property);

}  // namespace platform::system_dbus
