/*
 * Asks the desktop's screensaver over D-Bus to hold off, and returns the cookie that release later
 * hands back. Both calls share one connection, opened on first use and kept until destruction.
 * lock_ is held through each blocking call, so a slow reply also delays other threads' calls.
 */
#include "platform/linux/x11/display_idle_assertion.hpp"

#include <systemd/sd-bus.h>

namespace platform::x11 {

namespace {
constexpr const char* service = "org.freedesktop.ScreenSaver";
constexpr const char* path = "/org/freedesktop/ScreenSaver";
constexpr const char* interface = "org.freedesktop.ScreenSaver";
constexpr const char* applicationName = "MacTavrin";
// A session bus that came up later is found within this time.
constexpr auto retryAfter = std::chrono::seconds(30);
}  // namespace

DisplayIdleAssertion::DisplayIdleAssertion(std::optional<std::string> busAddress)
    : busAddress_(std::move(busAddress)) {}

DisplayIdleAssertion::~DisplayIdleAssertion() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

// The caller must hold lock_. After a failure at second 100, a call at second 120 gets null at
// once and one at second 130 tries again.
sd_bus* DisplayIdleAssertion::bus() {
  if (bus_) return bus_;
  const auto now = std::chrono::steady_clock::now();
  if (lastFailure_ && now - *lastFailure_ < retryAfter) return nullptr;
  sd_bus* bus = nullptr;
  int result = 0;
  if (busAddress_) {
    result = sd_bus_new(&bus);
    if (result >= 0) result = sd_bus_set_address(bus, busAddress_->c_str());
    // An explicit address is otherwise treated as a direct peer; this makes the connection
    // register with the bus daemon, which routing by service name needs.
    if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = sd_bus_start(bus);
  } else {
    result = sd_bus_open_user(&bus);
  }
  if (result < 0) {
    if (bus) sd_bus_unref(bus);
    lastFailure_ = now;
    return nullptr;
  }
  lastFailure_.reset();
  bus_ = bus;
  return bus_;
}

std::optional<std::uint32_t> DisplayIdleAssertion::acquire(std::string_view type, std::string_view reason) {
  if (type != preventUserIdleDisplaySleep) return std::nullopt;
  std::lock_guard guard(lock_);
  sd_bus* connection = bus();
  if (!connection) return std::nullopt;
  const std::string text(reason);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  std::optional<std::uint32_t> cookie;
  if (sd_bus_call_method(connection, service, path, interface, "Inhibit", &error, &reply, "ss", applicationName,
                         text.c_str()) >= 0) {
    std::uint32_t value = 0;
    // A failed call, or a reply without a 32-bit cookie, leaves the result empty.
    if (sd_bus_message_read(reply, "u", &value) >= 0) cookie = value;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return cookie;
}

// Failure is not reported: without a connection nothing is sent, and an error reply is dropped.
void DisplayIdleAssertion::release(std::uint32_t identifier) {
  std::lock_guard guard(lock_);
  sd_bus* connection = bus();
  if (!connection) return;
  sd_bus_error error{};
  sd_bus_call_method(connection, service, path, interface, "UnInhibit", &error, nullptr, "u", identifier);
  sd_bus_error_free(&error);
}

}  // namespace platform::x11
