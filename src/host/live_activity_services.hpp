#pragma once
// The Live Activity pusher of a build with a backend configuration: its
// control plane, the registration file, and what drives it (the agent's
// activity changes, a 30-second watchdog and the machine's wake).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "agent/agent_activity_monitor.hpp"
#include "agent/agent_gateway_authorizer.hpp"
#include "live_activity/pusher.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"

namespace session {
class HostSessionManager;
class RemoteInputPath;
class ProfileOnlySession;
}  // namespace session

namespace host {

class HostAccount;
using session::ProfileOnlySession;
struct TestSettings;

class HostLiveActivity {
 public:
  // None without the backend configuration. `trustAnchor`: tests only; so
  // is a `watchdog` period other than 30 s.
  static std::unique_ptr<HostLiveActivity> make(platform::Executor executor, platform::Timers& timers,
                                                const platform::BundleSettings& bundle,
                                                const std::optional<std::filesystem::path>& trustAnchor,
                                                std::shared_ptr<agent::AgentActivityMonitor> monitor,
                                                std::weak_ptr<agent::AgentGatewayAuthorizer> gateway,
                                                std::chrono::seconds watchdog = std::chrono::seconds(30));
  ~HostLiveActivity();

  std::weak_ptr<live_activity::LiveActivityPusher> weakPusher() const { return pusher_; }
  void systemDidWake() { pusher_->watchdog(); }

 private:
  HostLiveActivity() = default;
  std::shared_ptr<live_activity::LiveActivityPusher> pusher_;
  agent::AgentActivityMonitor::Subscription watch_;
  platform::TaskHandle watchdog_;
};

struct LiveActivityNeeds {
  platform::Executor executor;
  platform::SystemTimers& timers;
  HostAccount& account;
  const std::shared_ptr<agent::AgentActivityMonitor>& activity;
  session::HostSessionManager& session;
  // None without remote input, and none with it.
  session::RemoteInputPath* input;
  ProfileOnlySession* profileOnly;
  const TestSettings& test;
};

// None without the backend.
std::unique_ptr<HostLiveActivity> wireLiveActivity(const LiveActivityNeeds& needs);

}  // namespace host
