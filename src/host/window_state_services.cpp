// What the window shows and the phones' status report hear, in the composition root.
#include "host/window_state_services.hpp"

#include "app/availability_keeper.hpp"
#include "app/launch_at_login.hpp"
#include "app/permissions_model.hpp"
#include "app/state_adapter.hpp"
#include "app/system_probes.hpp"
#include "anywhere/local_network_info.hpp"
#include "anywhere/wake_probe.hpp"
#include "files/peer_profile_store.hpp"
#include "host/account_services.hpp"
#include "host/agent_services.hpp"
#include "session/keychain_trust_store.hpp"
#include "host/session_state_sources.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/linux/lock_screen_x11/x11_display_power.hpp"
#include "platform/linux/netlink/netlink_path_monitor.hpp"
#include "platform/linux/netlink/system_interface_list.hpp"
#include "presentation/phone_app_link.hpp"
#include "session/host_session_manager.hpp"
#include "session/service_advertiser.hpp"

namespace host {

namespace asio = boost::asio;

namespace {

// Sleep proxies on the local network, looked for through the host's own
// service discovery (in test mode the stand-in, which sends nothing).
class DiscoverySleepProxyBrowse final : public anywhere::SleepProxyBrowse {
 public:
  explicit DiscoverySleepProxyBrowse(std::unique_ptr<session::ServiceBrowser> browser) : browser_(std::move(browser)) {}
  void start(std::function<void()> found, std::function<void(std::string)> failed) override {
    session::ServiceBrowser::Handlers handlers;
    // An empty list is not a find. A browse can report several times, so `found` may run more than
    // once.
    handlers.resultsChanged = [found = std::move(found)](std::vector<session::BrowseResult> results) {
      if (!results.empty() && found) found();
    };
    handlers.failed = std::move(failed);
    browser_->start("_sleep-proxy._udp", "local", std::move(handlers));
  }
  void cancel() override { browser_->cancel(); }

 private:
  std::unique_ptr<session::ServiceBrowser> browser_;
};

// The wake-on-LAN setting of the primary interface, Linux's counterpart of
// waking for network access.
asio::awaitable<std::optional<bool>> primaryInterfaceWakes(const anywhere::InterfaceList* interfaces) {
  // The list is passed as a pointer and read when the coroutine runs, so it has to outlive the
  // check. Without a primary interface there is nothing to ask and the answer stays open (nullopt)
  // rather than "off".
  const auto primary = anywhere::LocalNetworkInfo::primaryInterface(*interfaces);
  if (!primary) co_return std::nullopt;
  co_return anywhere::readWakeOnMagicPacket(primary->name);
}

// Presents the wake probe to the window state as a capability source: findings are mapped onto the
// status payload's values, and a change is passed on only while this object lives. The flag is
// shared because the callback may outlast its owner.
class HostWakeProbe final : public app::WakeCapabilitySource {
 public:
  HostWakeProbe(anywhere::MacWakeProbe::Dependencies dependencies, std::function<void()> changed) {
    // A check under way when the probe goes still finishes: its finding is
    // dropped.
    dependencies.onChange = [alive = alive_, changed = std::move(changed)](anywhere::MacWakeCapability) {
      // Reads the shared flag, not `this`, which may be gone by the time a finding arrives.
      if (*alive) changed();
    };
    probe_ = anywhere::MacWakeProbe::start(std::move(dependencies));
  }
  // The flag is cleared before the probe is stopped, so a finding reported during or after stop()
  // no longer reaches `changed`.
  ~HostWakeProbe() override {
    *alive_ = false;
    probe_->stop();
  }
  protocol::MacStatusPayload::Wake wake() const override {
    using Wake = protocol::MacStatusPayload::Wake;
    switch (probe_->capability()) {
      case anywhere::MacWakeCapability::checking: return Wake::unknown;
      case anywhere::MacWakeCapability::available: return Wake::available;
      case anywhere::MacWakeCapability::needsSetup: return Wake::needsSetup;
      case anywhere::MacWakeCapability::notSupported: return Wake::notSupported;
    }
    // Reached only by a value outside the listed ones; with no default in the switch, the compiler
    // can warn when a capability is added without a mapping.
    return Wake::unknown;
  }
  void probe() override { probe_->probe(); }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<anywhere::MacWakeProbe> probe_;
};

}  // namespace

// Builds the sources first, then the adapter that reads them. The closures keep references to the
// caller's holders (session, account, agent, display power, discovery), not to `needs` itself, so
// those holders must outlive the returned state, while a holder filled later is still seen.
// Session and account are used straight away and must already be set.
WindowState wireWindowState(const WindowStateNeeds& needs) {
  auto executor = needs.executor;
  auto& timers = needs.timers;
  auto& session = needs.session;
  auto& account = needs.account;
  auto& agent = needs.agent;
  auto& displayPower = needs.displayPower;
  auto& defaults = needs.defaults;
  auto& cachedInterfaces = needs.cachedInterfaces;
  auto& discovery = needs.discovery;
  auto uiSources = std::make_unique<SessionStateSources>(*session, needs.trustedDevices, needs.coordinator,
                                                         needs.requests, needs.availability);
  // The authority is fetched once, here, and kept by the closure; later calls do not go through
  // the account holder.
  uiSources->forCurrentAccount = [authority = account->authority()](const auto& records) {
    return authority->devicesForCurrentAccount(records);
  };
  uiSources->anywhereCoordinator = needs.anywhere;
  uiSources->profiles = needs.profiles;
  uiSources->turnOffAnywhereHook = [executor, &session](std::function<void()> done) {
    // The coroutine lambda captures nothing and takes all it needs as parameters: those are copied
    // into the coroutine's frame, whereas captures would die with the temporary lambda at the
    // first suspension.
    platform::spawnTask(executor, [](std::weak_ptr<session::HostSessionManager> weak,
                                     std::function<void()> done) -> asio::awaitable<void> {
      // The strong reference keeps the manager alive across the await. If it has already gone, the
      // turn-off is skipped and `done` still runs, so the caller is not left waiting.
      if (auto session = weak.lock()) {
        auto off = session->turnOffAnywhere();
        co_await std::move(off);
      }
      done();
    }(session, std::move(done)));
  };
  // Both holders are tested at every call, so the facts are simply absent until account and agent
  // exist, and the clock is read afresh each time.
  uiSources->readinessFacts = [&agent, &account, &timers]() -> std::optional<app::MacTaskReadinessInputs> {
    if (!agent || !account) return std::nullopt;
    return account->readinessFacts(*agent, timers.clock().wallNow());
  };
  // The adapter keeps a reference to the sources object. Of the closures handed over, the display
  // one answers "not asleep" while there is no display power object, and the last one is a
  // factory: the wake probe is built when the adapter calls it, with the adapter's own change
  // callback.
  auto ui = std::make_unique<app::StateAdapter>(app::StateAdapter::Dependencies{
      executor, timers, *uiSources, needs.permissions, needs.launchAtLogin, needs.systemWatch,
      [&displayPower] { return displayPower && displayPower->displayAsleep(); },
      // The defaults file found at start, not looked up from the environment at every rebuild.
      [&defaults] { return app::lockScreenSignInEnabled(defaults.file()); }, &defaults,
      presentation::iPhoneAppStoreURL(platform::BundleSettings::main().rawText(presentation::iPhoneAppURLSetting),
                                      platform::BundleSettings::main().rawText(presentation::iPhoneAppStoreIDSetting)),
      [executor, &timers, &cachedInterfaces, &discovery](
          std::function<void()> changed) -> std::unique_ptr<app::WakeCapabilitySource> {
        anywhere::MacWakeProbe::Dependencies wake{executor, timers, {}, {}, {}};
        wake.readWakeForNetworkAccessOnPower = [interfaces = &cachedInterfaces] {
          return primaryInterfaceWakes(interfaces);
        };
        // Takes the plain pointer held by the discovery holder at the moment the wake source is
        // made, so discovery must be there by then and outlive every browse started from it.
        wake.makeBrowse = [discovery = discovery.get()]() -> std::unique_ptr<anywhere::SleepProxyBrowse> {
          return std::make_unique<DiscoverySleepProxyBrowse>(discovery->makeBrowser());
        };
        return std::make_unique<HostWakeProbe>(std::move(wake), std::move(changed));
      }});
  // Moving the owners leaves the objects where they are, so the adapter's reference to the sources
  // stays valid. WindowState declares the sources first; members are destroyed in reverse, so the
  // adapter goes before what it reads.
  return {std::move(uiSources), std::move(ui)};
}

// Joins the network, session, profile and agent changes to the window. The callbacks hold a
// reference to the `ui` holder, which must outlive them; the caller owns the returned path
// monitor.
Later<platform::netlink::NetlinkPathMonitor> followWindowSources(const WindowSourcesNeeds& needs) {
  auto& ui = needs.ui;
  auto* profiles = needs.profiles;
  auto* agent = needs.agent;
  auto path = std::make_unique<platform::netlink::NetlinkPathMonitor>(needs.executor, needs.interfaces);
  // Set before start(), so that a path reported at once already finds its handler.
  path->setUpdateHandler([&ui](anywhere::NetworkPath path) { ui->pathChanged(path.satisfied); });
  path->start();
  // Which property changed does not matter: every one of them asks for the same rebuild.
  needs.session.observe([&ui](session::HostSessionManager::Property) { ui->scheduleRebuild(); });
  // A phone's new name or picture reaches the sidebar.
  if (profiles) profiles->observe([&ui] {
    // The holder is looked at when the change arrives; without a window state the change is
    // ignored.
    if (ui) ui->scheduleRebuild();
  });
  // These two are plain callback members, not subscriptions: assigning them replaces whatever
  // handler was there before.
  if (agent) {
    agent->supervisor().onStateChange = [&ui] { ui->scheduleRebuild(); };
    agent->controlChannel().onSignals = [&ui] { ui->scheduleRebuild(); };
  }
  return path;
}

// The published values are ignored and serve only as a signal to rebuild. The four subscriptions
// are handed back for the caller to keep for as long as the window should follow pairing.
PairingWatches followPairing(const PairingWatchNeeds& needs) {
  auto& coordinator = needs.coordinator;
  auto& requests = needs.requests;
  auto& ui = needs.ui;
  PairingWatches watches;
  watches.outcome = coordinator.outcome().subscribe([&ui](const auto&) { ui->scheduleRebuild(); });
  watches.code = coordinator.activeCode().subscribe([&ui](const auto&) { ui->scheduleRebuild(); });
  watches.expiry = coordinator.expiresAt().subscribe([&ui](const auto&) { ui->scheduleRebuild(); });
  watches.request = requests.phase().subscribe([&ui](const auto&) { ui->scheduleRebuild(); });
  return watches;
}

// `session` and `ended` are read when a status arrives, not now, so a session set later counts and
// no new task is started once `ended` is true.
AnywhereWatches followAnywhere(const AnywhereWatchNeeds& needs) {
  auto& anywhere = needs.anywhere;
  auto executor = needs.executor;
  auto& ui = needs.ui;
  auto& session = needs.session;
  auto& ended = needs.ended;
  AnywhereWatches watches;
  // Each of Anywhere's published values reaches the window and the phones'
  // status report.
  watches.status = anywhere.status().subscribe([&ui, executor, &session, &ended](const auto& status) {
    ui->scheduleRebuild();
    // The review window's eligibility is asked for at sign-in, while the
    // registration may still be under its ownership check and cannot be
    // asked about: ask again once it serves.
    if (status == anywhere::HostAnywhere::Status::online && session && !ended)
      platform::spawnTask(executor, refreshReviewStatus(session));
  });
  // Unlike the status, these three have no effect beyond the rebuild.
  watches.preference = anywhere.preference().subscribe([&ui](const auto&) { ui->scheduleRebuild(); });
  watches.linking = anywhere.linking().subscribe([&ui](const auto&) { ui->scheduleRebuild(); });
  watches.error = anywhere.lastError().subscribe([&ui](const auto&) { ui->scheduleRebuild(); });
  return watches;
}

}  // namespace host
