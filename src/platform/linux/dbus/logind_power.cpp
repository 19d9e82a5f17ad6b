#include "platform/linux/dbus/logind_power.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>

#include "platform/executor.hpp"
#include "platform/linux/login_session_id.hpp"
#include "platform/log.hpp"

namespace platform::dbus {

LogindPowerControl::LogindPowerControl(std::optional<std::string> busAddress, std::chrono::milliseconds timeout)
    : busAddress_(std::move(busAddress)), timeout_(timeout), worker_([this] { run(); }) {}

LogindPowerControl::~LogindPowerControl() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void LogindPowerControl::request(input::PowerAction action, std::function<void(Result)> done) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back({action, std::move(done)});
  }
  wake_.notify_all();
}

std::string LogindPowerControl::sessionToLock() { return loginSessionID(); }

void LogindPowerControl::run() {
  platform::setCurrentThreadName("logind");
  for (;;) {
    Job job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto result = perform(job.action);
    if (job.done) job.done(result);
  }
}

LogindPowerControl::Result LogindPowerControl::perform(input::PowerAction action) {
  const auto& log = platform::Logger::input();
  const char* name = input::describe(action);
  sd_bus* bus = nullptr;
  int r = 0;
  if (busAddress_) {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, busAddress_->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  } else {
    r = sd_bus_open_system(&bus);
  }
  if (r < 0) {
    log.error("System command %{public}s failed: no connection to the login manager (%{public}d)", name, -r);
    sd_bus_unref(bus);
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
  if (r < 0) {
    log.error("System command %{public}s failed: %{public}s", name,
              error.message ? error.message : (error.name ? error.name : "no answer"));
    result = std::unexpected(LogindError::callFailed);
  } else {
    log.notice("System command %{public}s accepted by the login manager", name);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return result;
}

}  // namespace platform::dbus
