#pragma once
// The updater of the host: the web manifest or the Linux update layer over
// the running program folder, with the agent's answers it needs to install
// safely. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"
#include "updates/mac_updater.hpp"

namespace agent {
class AgentActivityMonitor;
}

namespace host {

class HostAgent;
struct TestSettings;

// Ends the host's services, then lets the installed `program` take this
// process over with only the standard three descriptors, so that it can open
// the listener's port again; false when it could not be started.
bool relaunchInstalledProgram(const std::filesystem::path& program, const std::function<void()>& beforeRelaunch);

class HostUpdates {
 public:
  struct Agent {
    // True while the agent runs a task for any phone.
    std::function<bool()> isTaskRunning;
    // Sends the agent its stop message; nothing without a connection.
    std::function<void()> stopTask;
    // Stops the agent and answers once it is confirmed gone (false when it
    // did not end in time); asked right before the program folder is swapped.
    std::function<boost::asio::awaitable<bool>()> confirmStopped;
  };

  // `beforeRelaunch` ends the host's services before the new program takes
  // this process over. `trustAnchor`: the only authority the update host's
  // certificate may come from (tests); none: the system's store.
  HostUpdates(platform::Executor executor, platform::Timers& timers, platform::UserDefaults& defaults, Agent agent,
              std::function<void()> beforeRelaunch, const std::optional<std::filesystem::path>& trustAnchor = {});
  ~HostUpdates();
  HostUpdates(const HostUpdates&) = delete;
  HostUpdates& operator=(const HostUpdates&) = delete;

  updates::MacUpdater& updater() { return *updater_; }

 private:
  std::unique_ptr<updates::MacUpdater> updater_;
};

// The updater, once the agent it must stop exists; `beforeRelaunch` ends
// the host before a new version starts.
struct UpdatesNeeds {
  platform::Executor executor;
  platform::SystemTimers& timers;
  platform::UserDefaults& defaults;
  const TestSettings& test;
  std::function<void()> beforeRelaunch;
  const std::shared_ptr<agent::AgentActivityMonitor>& activity;
  const std::unique_ptr<HostAgent>& agent;
};

std::unique_ptr<HostUpdates> wireUpdates(const UpdatesNeeds& needs);

}  // namespace host
