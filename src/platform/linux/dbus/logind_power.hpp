#pragma once
// Lock, sleep, restart and shut down through logind, with fixed arguments, on
// a worker thread of its own and with a time limit per call, so the host
// thread never waits for the bus.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "input/system_commands.hpp"
#include "platform/linux/dbus/call_worker.hpp"

namespace platform::dbus {

enum class LogindError { cannotConnect, callFailed };

class LogindPowerControl {
 public:
  using Result = std::expected<void, LogindError>;

  // `busAddress` none: the system bus. Tests pass a private bus.
  explicit LogindPowerControl(std::optional<std::string> busAddress = std::nullopt,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
  LogindPowerControl(const LogindPowerControl&) = delete;
  LogindPowerControl& operator=(const LogindPowerControl&) = delete;

  // Returns at once; the outcome goes to the log and to `done` (on the worker
  // thread) when given.
  void request(input::PowerAction action, std::function<void(Result)> done = {});

  // The session LockSession names: $XDG_SESSION_ID when it is a plain
  // identifier, else the caller's own ("auto").
  static std::string sessionToLock();

 private:
  Result perform(input::PowerAction action);

  std::optional<std::string> busAddress_;
  std::chrono::milliseconds timeout_;
  CallWorker worker_{"logind"};
};

}  // namespace platform::dbus
