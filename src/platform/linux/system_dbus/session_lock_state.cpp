/*
 * Answers questions about the login session and sends its lock request through one SessionBuses
 * object that the methods share. Each method holds that object's lock until it returns, so calls
 * from different threads take turns. A lid state that cannot be read counts as open, lock() hands
 * its failure back as text, and a refused user activity is only logged.
 */
#include "platform/linux/system_dbus/session_lock_state.hpp"

#include "platform/linux/system_dbus/login_session.hpp"
#include "platform/log.hpp"

namespace platform::system_dbus {

LogindSessionLockState::LogindSessionLockState(BusAddresses addresses, std::chrono::milliseconds timeout)
    : buses_(std::make_unique<SessionBuses>(std::move(addresses), timeout)) {}

LogindSessionLockState::~LogindSessionLockState() = default;

bool LogindSessionLockState::lidClosed() {
  std::lock_guard guard(buses_->lock);
  return buses_->managerBool("LidClosed").value_or(false);
}

bool LogindSessionLockState::sessionOnConsole() {
  std::lock_guard guard(buses_->lock);
  return buses_->onConsole();
}

bool LogindSessionLockState::screenLocked() {
  std::lock_guard guard(buses_->lock);
  return buses_->locked();
}

std::expected<void, std::string> LogindSessionLockState::lock() {
  std::lock_guard guard(buses_->lock);
  auto& b = *buses_;
  const char* path = b.sessionObjectPath();
  if (!path) {
    b.dropSystemIfBroken();
    return std::unexpected(std::string("the login session is unknown"));
  }
  sd_bus_error error{};
  const int r = sd_bus_call_method(b.systemBus(), login1, path, login1Session, "Lock", &error, nullptr, "");
  std::expected<void, std::string> result;
  if (r < 0) {
    // The error's strings belong to the sd_bus_error, so the text is copied here, before
    // sd_bus_error_free. A reply with no message falls back to the error's name.
    result = std::unexpected(std::string(error.message ? error.message : error.name ? error.name : "no answer"));
    b.dropSystemIfBroken();
  }
  sd_bus_error_free(&error);
  return result;
}

void LogindSessionLockState::declareUserActivity() {
  std::lock_guard guard(buses_->lock);
  if (!buses_->callScreenSaver("SimulateUserActivity", nullptr))
    platform::Logger::security().debug("The screensaver did not take the user activity");
}

}  // namespace platform::system_dbus
