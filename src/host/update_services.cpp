/*
 * Builds the updater and gives it its hold on the agent. wireUpdates turns the agent and its
 * activity monitor into three hooks, and the constructor passes these to the updater and to the
 * Linux update layer, which the updater creates through a factory. At the end of an install the
 * layer's relaunch callback ends the host's services and replaces this process with the installed
 * program.
 */
#include "host/update_services.hpp"
#include <nlohmann/json.hpp>
#include "agent/agent_activity_monitor.hpp"
#include "host/agent_services.hpp"
#include "host/test_settings.hpp"

#include "platform/bundle_settings.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "platform/linux/update/linux_update_layer.hpp"

namespace host {

// A successful exec does not return. If it fails, beforeRelaunch has already run, so the caller
// gets false in a host whose services are ended.
bool relaunchInstalledProgram(const std::filesystem::path& program, const std::function<void()>& beforeRelaunch) {
  if (beforeRelaunch) beforeRelaunch();
  return platform::update::execProgram(program);
}

HostUpdates::HostUpdates(platform::Executor executor, platform::Timers& timers, platform::UserDefaults& defaults,
                         Agent agent, std::function<void()> beforeRelaunch,
                         const std::optional<std::filesystem::path>& trustAnchor) {
  // One client serves both the manifest fetcher and the update layer, so a test's trust anchor
  // governs both.
  auto client = trustAnchor ? platform::curl::CurlHttpsClient::trustingOnly(*trustAnchor)
                            : std::make_shared<platform::curl::CurlHttpsClient>();
  const auto& bundle = platform::BundleSettings::main();
  updates::MacUpdater::Dependencies deps;
  deps.executor = executor;
  deps.timers = &timers;
  deps.defaults = &defaults;
  deps.fetcher = std::make_shared<updates::MacUpdateManifestFetcher>(client);
  deps.bundle = bundle;
  deps.openURL = platform::update::openInBrowser;
  // The factory can run after the constructor has returned, so the client, hooks and callback are
  // copied into it. Timers and defaults are held by reference and must outlive the updater.
  deps.makeFramework = [=, &timers, &defaults, &bundle](updates::UpdateUserDriver& driver) {
    auto config = updates::MacUpdateConfig::fromBundle(bundle);
    platform::update::LinuxUpdateLayer::Settings s;
    s.executor = executor;
    s.timers = &timers;
    s.client = client;
    s.defaults = &defaults;
    s.feedURL = config ? config->feedURL : std::string();
    s.publicEDKey = config ? config->publicEDKey : std::string();
    s.bundle = platform::BundleSettings::mainBundleFolder();
    s.program = bundle.text("CFBundleExecutable").value_or("mactavrin");
    s.runningVersion = bundle.rawText("CFBundleShortVersionString").value_or("");
    s.runningBuild = bundle.rawText("CFBundleVersion").value_or("");
    s.confirmAgentStopped = agent.confirmStopped;
    s.relaunch = [beforeRelaunch](const std::filesystem::path& program) {
      return relaunchInstalledProgram(program, beforeRelaunch);
    };
    return std::make_unique<platform::update::LinuxUpdateLayer>(std::move(s), driver);
  };
  updater_ = std::make_unique<updates::MacUpdater>(std::move(deps));
  // An empty hook leaves the updater's own member as it was.
  if (agent.isTaskRunning) updater_->isTaskRunning = agent.isTaskRunning;
  if (agent.stopTask) updater_->stopTask = agent.stopTask;
}

HostUpdates::~HostUpdates() = default;

// The root's wiring of this subsystem.

std::unique_ptr<HostUpdates> wireUpdates(const UpdatesNeeds& needs) {
  auto& timers = needs.timers;
  auto& activity = needs.activity;
  auto& agent = needs.agent;
  HostUpdates::Agent hooks;
  // A task runs while some phone's entry carries a task that has not come to
  // an end; the agent is still stopped, and confirmed gone, before the
  // program folder is swapped.
  hooks.isTaskRunning = [&activity] {
    // Without a monitor no task counts as running.
    if (!activity) return false;
    for (const auto& [phone, entry] : activity->entries()) {
      if (!entry.activity.taskID) continue;
      const auto summary = entry.activity.summary();
      // A task without a summary counts as running, since nothing shows that it ended. One phone
      // with such a task is enough, whatever the others report.
      if (!summary || !summary->terminal) return true;
    }
    return false;
  };
  hooks.stopTask = [&agent] {
    // The send result is dropped; confirmStopped is what establishes that the agent is gone.
    if (agent) (void)agent->controlChannel().send(nlohmann::json::object({{"v", 1}, {"type", "agent.stop"}}));
  };
  hooks.confirmStopped = [&agent, &timers]() -> boost::asio::awaitable<bool> {
    if (!agent) co_return true;
    agent->stop();
    // Allows the supervisor's own grace period and one second more. With a grace of 2 s the limit
    // would be 3 s, which is 30 looks 100 ms apart, the first at once. A process that has ended
    // returns true early.
    const auto limit = agent::AgentSupervisor::terminationGrace + std::chrono::seconds(1);
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(100)) {
      auto process = agent->supervisor().process();
      if (!process || !process->isRunning()) co_return true;
      co_await timers.sleepFor(std::chrono::milliseconds(100));
    }
    co_return false;
  };
  return std::make_unique<HostUpdates>(needs.executor, timers, needs.defaults, std::move(hooks), needs.beforeRelaunch,
                                       needs.test.trustAnchor);
}

}  // namespace host
