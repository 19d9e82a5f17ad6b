#include "host/agent_services.hpp"
#include "host/composition_root_services.hpp"

#include "agent/agent_socket.hpp"
#include "platform/bundle_settings.hpp"

namespace host {

HostAgent::HostAgent(platform::Executor executor, platform::Timers& timers) {
  const auto& settings = platform::BundleSettings::main();
  const bool accountMemory = agent::accountMemoryEnabled(settings);
  launcher_ = std::make_shared<agent::ProcessAgentLauncher>(accountMemory);
  control_ = agent::AgentCredentialChannel::make(executor, timers, agent::agentSocketPath().string());
  supervisor_ = agent::AgentSupervisor::make(agent::AgentSupervisor::Dependencies{
      std::move(executor),
      timers,
      agent::AgentSupervisor::bundledHelper(platform::BundleSettings::mainBundleFolder()),
      launcher_,
      [socket = agent::agentSocketPath().string()] { return agent::agentSocketAcceptsConnections(socket); },
      agent::processTreeActivity});
  channel_ = std::make_unique<agent::AgentPrivateChannel>(
      accountMemory, std::make_shared<agent::KeychainAgentMemoryMasters>(agent::KeychainAgentMemoryMasters::standard()));
  supervisor_->onLaunched = [this](std::shared_ptr<agent::AgentHostPipe> pipe) { channel_->attach(std::move(pipe)); };
  supervisor_->onExited = [this] { channel_->detach(); };
  // A credential handed to an agent that is connected is one in flight.
  channel_->onTokenSent = [control = std::weak_ptr(control_)] {
    if (auto c = control.lock()) c->noteTokenSent();
  };
  file_ = std::make_shared<agent::AgentDeviceAuthorizations>();
  authorizationsFile_ = std::make_shared<AgentAuthorizationsFile>(file_);
}

HostAgent::~HostAgent() {
  channel_->onTokenSent = nullptr;
  control_->stop();
  supervisor_->onLaunched = nullptr;
  supervisor_->onExited = nullptr;
  supervisor_->stop();
}

void HostAgent::waitForEnd() { launcher_->waitForChildren(agent::AgentSupervisor::terminationGrace); }

// The root's wiring of this subsystem.

void CompositionRoot::wireActivity(session::SessionServices& services) {
  auto& s = *s_;
  s.activity = agent::AgentActivityMonitor::make(s.executor, s.timers);
  s.activity->appIcons = platform::xdg::appIconPNG;
  services.activity = s.activity;
  services.agentAppIcon = [activity = std::weak_ptr(s.activity)](const std::string& bundleID) {
    auto monitor = activity.lock();
    return monitor ? monitor->appIconPNG(bundleID) : std::nullopt;
  };
}

void CompositionRoot::wireAgent(session::SessionServices& services) {
  auto& s = *s_;
  // The agent supervisor with its private channel; the session manager
  // keeps the agent's authorizations file.
  s.agent = std::make_unique<HostAgent>(s.executor, s.timers);
  services.agentAuthorizations = s.agent->authorizations();
}

void CompositionRoot::wireAgentControl() {
  auto& s = *s_;
  // The agent's control connection: its permission report, the phones that
  // may give it work, the owner's manual input.
  {
    auto& control = s.agent->controlChannel();
    s.permissions->queryAgent = [&control] { control.queryPermissions(); };
    control.onPermissions = [this](const agent::AgentPermissionReport& report) {
      if (!s_->permissions || terminated_) return;
      s_->permissions->agent = app::AgentPermissionReport{report.accessibility, report.screenRecording, report.postEvents};
      s_->permissions->objectWillChange.announce();
    };
    control.onActivity = [this](const std::string& line) {
      if (terminated_) return;
      if (s_->session) s_->session->agentActivityLine(line);
      // The display stays awake while the agent works on a task.
      if (s_->idle) s_->idle->agentEvent(protocol::asBytes(line));
    };
    control.onDisconnected = [this] {
      if (terminated_) return;
      if (s_->activity) s_->activity->clearAgentTasks();
      if (s_->idle) s_->idle->endTask();
      if (!s_->permissions) return;
      s_->permissions->agent.reset();
      s_->permissions->objectWillChange.announce();
    };
    s.session->onWorkAuthorization = [&control](const std::string& device, bool allowed) {
      control.sendDeviceAuthorization(device, allowed);
    };
    if (s.input)
      s.input->effects().onManualInput = [&control](const std::string& task, std::int64_t generation) {
        control.sendManualInput(task, generation);
      };
  }
}

}  // namespace host
