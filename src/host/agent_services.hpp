#pragma once
// The agent beside the host: its supervisor over the bundled launcher, the
// private channel that follows each launched process, and the file of the
// phones the agent may work for, as the session manager keeps it.
#include <memory>
#include <optional>
#include <vector>

#include "agent/agent_credential_channel.hpp"
#include "agent/agent_device_authorizations.hpp"
#include "agent/agent_private_channel.hpp"
#include "agent/agent_supervisor.hpp"
#include "agent/process_agent_launcher.hpp"
#include "anywhere/network_interfaces.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "session/session_services.hpp"

namespace app {
class PermissionsViewModel;
class IdleAssertion;
}  // namespace app
namespace session {
class HostSessionManager;
class RemoteInputPath;
}  // namespace session
namespace agent {
class AgentActivityMonitor;
}

namespace host {

// The session manager's view of the authorizations file.
class AgentAuthorizationsFile final : public session::AgentAuthorizations {
 public:
  explicit AgentAuthorizationsFile(std::shared_ptr<agent::AgentDeviceAuthorizations> file) : file_(std::move(file)) {}
  void recordPairing(const security::PairedDeviceRecord& record) override { file_->upsert(record); }
  void ensureEntry(const security::PairedDeviceRecord& record) override { file_->authorize(record); }
  void remove(const protocol::Bytes& publicKey) override { file_->revoke(publicKey); }
  void replaceAll(const std::vector<security::PairedDeviceRecord>& records) override { file_->replaceAll(records); }

 private:
  std::shared_ptr<agent::AgentDeviceAuthorizations> file_;
};

// The network path monitor as its one user sees it, with every report also
// handed to `onPath` (the agent's retry when the path is satisfied).
class NetworkPathTap final : public anywhere::NetworkPathMonitor {
 public:
  explicit NetworkPathTap(anywhere::NetworkPathMonitor& inner) : inner_(inner) {}
  void setUpdateHandler(UpdateHandler handler) override {
    inner_.setUpdateHandler([this, handler = std::move(handler)](anywhere::NetworkPath path) {
      if (onPath) onPath(path);
      if (handler) handler(std::move(path));
    });
  }
  void start() override { inner_.start(); }
  void cancel() override { inner_.cancel(); }
  std::function<void(const anywhere::NetworkPath&)> onPath;

 private:
  anywhere::NetworkPathMonitor& inner_;
};

class HostAgent {
 public:
  // From the running bundle: its launcher, its account-memory setting.
  HostAgent(platform::Executor executor, platform::Timers& timers);
  ~HostAgent();
  HostAgent(const HostAgent&) = delete;
  HostAgent& operator=(const HostAgent&) = delete;

  std::shared_ptr<session::AgentAuthorizations> authorizations() const { return authorizationsFile_; }
  agent::AgentSupervisor& supervisor() { return *supervisor_; }
  std::weak_ptr<agent::AgentSupervisor> supervisorPointer() const { return supervisor_; }
  agent::AgentPrivateChannel& privateChannel() { return *channel_; }
  agent::AgentCredentialChannel& controlChannel() { return *control_; }
  const std::shared_ptr<agent::AgentCredentialChannel>& controlChannelPointer() const { return control_; }

  // What a killed host left running goes first, so its runtime is not
  // adopted as another's.
  void start();
  void retry(agent::AgentSupervisor::RetryReason reason) { supervisor_->retry(reason); }
  // The end of the application: the launcher hears SIGTERM.
  void stop() {
    control_->stop();
    supervisor_->stop();
  }
  // The last moment of the process: the launcher gets what is left of its
  // grace, then SIGKILL.
  void waitForEnd();

 private:
  std::optional<std::filesystem::path> helper_;
  std::shared_ptr<agent::ProcessAgentLauncher> launcher_;
  std::shared_ptr<agent::AgentSupervisor> supervisor_;
  std::unique_ptr<agent::AgentPrivateChannel> channel_;
  std::shared_ptr<agent::AgentCredentialChannel> control_;
  std::shared_ptr<agent::AgentDeviceAuthorizations> file_;
  std::shared_ptr<AgentAuthorizationsFile> authorizationsFile_;
};

// Before the session manager, whose services each fills.
struct AgentNeeds {
  platform::Executor executor;
  platform::SystemTimers& timers;
  session::SessionServices& services;
};

// Every phone's agent task, which the session manager feeds.
std::shared_ptr<agent::AgentActivityMonitor> wireActivity(const AgentNeeds& needs);
// The agent supervisor; the session manager keeps its authorizations file.
std::unique_ptr<HostAgent> wireAgent(const AgentNeeds& needs);

// The agent's control connection: its permission report, the phones that
// may give it work, the owner's manual input.
struct AgentControlNeeds {
  HostAgent& agent;
  app::PermissionsViewModel& permissions;
  session::HostSessionManager& session;
  // None without remote input.
  session::RemoteInputPath* input;
  const std::unique_ptr<app::PermissionsViewModel>& permissionsHolder;
  const std::shared_ptr<session::HostSessionManager>& sessionHolder;
  const std::shared_ptr<agent::AgentActivityMonitor>& activity;
  const std::unique_ptr<app::IdleAssertion>& idle;
  const bool& ended;
};

void wireAgentControl(const AgentControlNeeds& needs);

}  // namespace host
