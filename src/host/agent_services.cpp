#include "host/agent_services.hpp"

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

}  // namespace host
