/*
 * Builds the objects that run the agent beside the host and joins them with callbacks, in stages
 * set by what already exists. The HostAgent constructor ties supervisor, private channel and
 * control channel together, so a launch attaches a pipe, an exit detaches it and a flood ends the
 * process. wireActivity and wireAgent then fill the services the session manager is made from.
 * wireAgentControl needs the finished session manager and permissions model, and links both to the
 * control channel.
 */
#include "host/agent_services.hpp"
#include "app/display_idle_assertion.hpp"
#include "app/permissions_model.hpp"
#include "host/root_step.hpp"
#include "platform/linux/xdg_icons/xdg_app_icons.hpp"
#include "session/host_session_manager.hpp"
#include "session/remote_input_path.hpp"

#include "agent/agent_orphans.hpp"
#include "agent/agent_socket.hpp"
#include "platform/paths.hpp"
#include "platform/bundle_settings.hpp"

namespace host {

HostAgent::HostAgent(platform::Executor executor, platform::Timers& timers) {
  const auto& settings = platform::BundleSettings::main();
  const bool accountMemory = agent::accountMemoryEnabled(settings);
  launcher_ = std::make_shared<agent::ProcessAgentLauncher>(accountMemory);
  control_ = agent::AgentCredentialChannel::make(executor, timers, agent::agentSocketPath().string());
  helper_ = agent::AgentSupervisor::bundledHelper(platform::BundleSettings::mainBundleFolder());
  // The executor is moved here, so whatever else needs it has to be built above. helper_ and
  // launcher_ are passed without a move because start() and waitForEnd() use them later.
  supervisor_ = agent::AgentSupervisor::make(agent::AgentSupervisor::Dependencies{
      std::move(executor),
      timers,
      helper_,
      launcher_,
      [socket = agent::agentSocketPath().string()] { return agent::agentSocketAcceptsConnections(socket); },
      agent::processTreeActivity});
  channel_ = std::make_unique<agent::AgentPrivateChannel>(
      accountMemory, std::make_shared<agent::KeychainAgentMemoryMasters>(agent::KeychainAgentMemoryMasters::standard()));
  supervisor_->onLaunched = [this](std::shared_ptr<agent::AgentHostPipe> pipe) { channel_->attach(std::move(pipe)); };
  supervisor_->onExited = [this] { channel_->detach(); };
  // Held weakly, so the control channel does not keep the supervisor alive; a flood reported after
  // its release does nothing.
  control_->onFlood = [supervisor = std::weak_ptr(supervisor_)] {
    if (auto s = supervisor.lock()) s->endRunaway();
  };
  // A credential handed to an agent that is connected is one in flight.
  channel_->onTokenSent = [control = std::weak_ptr(control_)] {
    if (auto c = control.lock()) c->noteTokenSent();
  };
  file_ = std::make_shared<agent::AgentDeviceAuthorizations>();
  authorizationsFile_ = std::make_shared<AgentAuthorizationsFile>(file_);
}

HostAgent::~HostAgent() {
  // Callbacks go before the stops: onLaunched and onExited reach channel_ through a plain this,
  // and a stop must not call back into a host being destroyed. Members die in reverse order of
  // declaration, so channel_ is gone before supervisor_ is released.
  channel_->onTokenSent = nullptr;
  control_->stop();
  supervisor_->onLaunched = nullptr;
  supervisor_->onExited = nullptr;
  supervisor_->stop();
}

void HostAgent::start() {
  // Without a bundled helper there is no path to search by, and only the orphan step is skipped.
  // The search precedes supervisor_->start(), so it cannot find the launcher this host starts
  // itself.
  if (helper_) {
    const auto orphans = agent::findOrphanedLaunchers(*helper_, "/proc/self/exe", platform::processEnvironment("HOME"));
    if (!orphans.empty()) agent::endOrphanedLaunchers(orphans, agent::AgentSupervisor::terminationGrace);
  }
  supervisor_->start();
  control_->start();
}

void HostAgent::waitForEnd() { launcher_->waitForChildren(agent::AgentSupervisor::terminationGrace); }

// The root's wiring of this subsystem.

Shared<agent::AgentActivityMonitor> wireActivity(const AgentNeeds& needs) {
  auto& services = needs.services;
  auto activity = agent::AgentActivityMonitor::make(needs.executor, needs.timers);
  activity->appIcons = platform::xdg::appIconPNG;
  services.activity = activity;
  services.agentAppIcon = [activity = std::weak_ptr(activity)](const std::string& bundleID) {
    auto monitor = activity.lock();
    return monitor ? monitor->appIconPNG(bundleID) : std::nullopt;
  };
  return activity;
}

Later<HostAgent> wireAgent(const AgentNeeds& needs) {
  auto& services = needs.services;
  // The agent supervisor with its private channel; the session manager
  // keeps the agent's authorizations file.
  auto agent = std::make_unique<HostAgent>(needs.executor, needs.timers);
  services.agentAuthorizations = agent->authorizations();
  // The weak pointer leaves the returned HostAgent in charge of the supervisor's lifetime, though
  // the services may keep this function longer.
  services.agentFlooded = [supervisor = agent->supervisorPointer()] {
    if (auto s = supervisor.lock()) s->endRunaway();
  };
  return agent;
}

void wireAgentControl(const AgentControlNeeds& needs) {
  // Lambdas given to the other objects hold this plain reference, which is good only while the
  // HostAgent lives. Those set on the channel refer to the caller's holders and look inside at
  // each call, so idle may still be empty now and be filled later.
  auto& control = needs.agent.controlChannel();
  needs.permissions.queryAgent = [&control] { control.queryPermissions(); };
  control.onPermissions = [&permissionsHolder = needs.permissionsHolder, &ended = needs.ended](const agent::AgentPermissionReport& report) {
    if (!permissionsHolder || ended) return;
    permissionsHolder->agent = app::AgentPermissionReport{report.accessibility, report.screenRecording, report.postEvents};
    permissionsHolder->objectWillChange.announce();
  };
  control.onActivity = [&sessionHolder = needs.sessionHolder, &idle = needs.idle, &ended = needs.ended](const std::string& line) {
    if (ended) return;
    if (sessionHolder) sessionHolder->agentActivityLine(line);
    // The display stays awake while the agent works on a task.
    if (idle) idle->agentEvent(protocol::asBytes(line));
  };
  control.onDisconnected = [&activity = needs.activity, &idle = needs.idle, &permissionsHolder = needs.permissionsHolder,
                            &ended = needs.ended] {
    if (ended) return;
    // Tasks and the idle hold are ended before the permissions check, since they must end even
    // when no permissions model exists. The report is then emptied, not set to three false values.
    if (activity) activity->clearAgentTasks();
    if (idle) idle->endTask();
    if (!permissionsHolder) return;
    permissionsHolder->agent.reset();
    permissionsHolder->objectWillChange.announce();
  };
  needs.session.onWorkAuthorization = [&control](const std::string& device, bool allowed) {
    control.sendDeviceAuthorization(device, allowed);
  };
  if (needs.input)
    needs.input->effects().onManualInput = [&control](const std::string& task, std::int64_t generation) {
      control.sendManualInput(task, generation);
    };
}

}  // namespace host
