/*
 * Turns a power action into one method call on logind's manager object. request queues perform on
 * the worker thread; perform opens a connection for that single call, picks the method and its
 * argument, waits for the reply up to the time limit, and releases the connection and messages
 * before returning the result that goes to done.
 */
#include "platform/linux/dbus/logind_power.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/bus_open/open_bus.hpp"
#include "platform/linux/login_session_id.hpp"
#include "platform/log.hpp"

namespace platform::dbus {

LogindPowerControl::LogindPowerControl(std::optional<std::string> busAddress, std::chrono::milliseconds timeout)
    : busAddress_(std::move(busAddress)), timeout_(timeout) {}

void LogindPowerControl::request(input::PowerAction action, std::function<void(Result)> done) {
  // worker_ is the last member, so its destructor joins the thread before the fields that perform
  // reads are gone.
  worker_.post([this, action, done = std::move(done)] {
    auto result = perform(action);
    if (done) done(result);
  });
}

std::string LogindPowerControl::sessionToLock() { return loginSessionID(); }

LogindPowerControl::Result LogindPowerControl::perform(input::PowerAction action) {
  const auto& log = platform::Logger::input();
  const char* name = input::describe(action);
  int r = 0;
  sd_bus* bus = openBus(busAddress_, true, &r);
  if (!bus) {
    // r is a negative errno, so -r logs the positive number, such as 2 for -2.
    log.error("System command %{public}s failed: no connection to the login manager (%{public}d)", name, -r);
    return std::unexpected(LogindError::cannotConnect);
  }

  const char* method = "PowerOff";
  switch (action) {
    case input::PowerAction::lockScreen: method = "LockSession"; break;
    case input::PowerAction::sleep: method = "Suspend"; break;
    case input::PowerAction::restart: method = "Reboot"; break;
    case input::PowerAction::shutdown: method = "PowerOff"; break;
  }
  sd_bus_message* call = nullptr;
  r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", method);
  if (r >= 0) {
    // LockSession takes a session id as a string; the other three methods take one boolean.
    if (action == input::PowerAction::lockScreen) {
      const auto session = sessionToLock();
      r = sd_bus_message_append(call, "s", session.c_str());
    } else {
      r = sd_bus_message_append(call, "b", 0);  // not interactive: never prompt
    }
  }
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  if (r >= 0)
    r = sd_bus_call(bus, call, static_cast<std::uint64_t>(timeout_.count()) * 1000, &error, &reply);
  Result result;
  // r also carries a failure to build or fill the message; error is then empty and the log falls
  // back to "no answer".
  if (r < 0) {
    log.error("System command %{public}s failed: %{public}s", name,
              error.message ? error.message : (error.name ? error.name : "no answer"));
    result = std::unexpected(LogindError::callFailed);
  } else {
    log.notice("System command %{public}s accepted by the login manager", name);
  }
  // Freed only now, as the log line above reads the error's strings.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return result;
}

}  // namespace platform::dbus
