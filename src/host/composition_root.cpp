#include "host/composition_root.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <string>

#include "account/auth_configuration.hpp"
#include "anywhere/local_network_info.hpp"
#include "anywhere/wake_probe.hpp"
#include "app/availability_keeper.hpp"
#include "app/display_idle_assertion.hpp"
#include "app/launch_at_login.hpp"
#include "app/lid_closed_session.hpp"
#include "app/mac_status_report.hpp"
#include "app/permissions_model.hpp"
#include "app/screen_recording_probe.hpp"
#include "app/state_adapter.hpp"
#include "app/system_probes.hpp"
#include "host/account_services.hpp"
#include "host/agent_services.hpp"
#include "host/desktop_input.hpp"
#include "host/host_services.hpp"
#include "host/lock_screen_sign_in_service.hpp"
#include "host/portal_input.hpp"
#include "host/profile_session.hpp"
#include "host/state_adapter.hpp"
#include "host/anywhere_services.hpp"
#include "protocol/transport/message_transport.hpp"
#include "host/video_services.hpp"
#include "files/file_links.hpp"
#include "files/peer_profile_store.hpp"
#include "files/placement.hpp"
#include "pairing/host_pairing_authority.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "pairing/pre_authentication_gate.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/linux/avahi/avahi_discovery.hpp"
#include "platform/linux/lock_screen_x11/x11_display_power.hpp"
#include "platform/linux/lock_screen_x11/x11_locker_probe.hpp"
#include "platform/linux/netlink/netlink_path_monitor.hpp"
#include "platform/linux/netlink/system_interface_list.hpp"
#include "platform/linux/system_dbus/helper_service.hpp"
#include "platform/linux/system_dbus/power_helper_client.hpp"
#include "platform/linux/system_dbus/session_lock_state.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"
#include "platform/linux/wayland/desktop_session.hpp"
#include "platform/linux/wayland/portal_desktop.hpp"
#include "platform/linux/wayland/portal_session_opener.hpp"
#include "platform/linux/x11/display_idle_assertion.hpp"
#include "platform/linux/x11_input/x11_workspace_watch.hpp"
#include "platform/linux/xdg_icons/xdg_app_icons.hpp"
#include "host/update_services.hpp"
#include <nlohmann/json.hpp>
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"
#include "presentation/phone_app_link.hpp"
#include "security/host_info.hpp"
#include "security/identity.hpp"
#include "security/trusted_device_store.hpp"
#include "host/live_activity_services.hpp"
#include "session/agent_activity_source.hpp"
#include "session/host_session_manager.hpp"
#include "session/incoming_connections.hpp"
#include "session/lan_listener.hpp"
#include "session/listener_upkeep.hpp"
#include "session/lock_screen_typing.hpp"
#include "session/remote_input_path.hpp"
#include "review/review_pairing_window.hpp"
#include "review/review_window_service.hpp"
#include "review/review_pairing_codes.hpp"

namespace host {

namespace asio = boost::asio;

namespace {

// A permission answer known at start, as the screen-recording probe gives it.
asio::awaitable<std::optional<bool>> fixedProbeAnswer(bool allowed) { co_return allowed; }

// Sleep proxies on the local network, looked for through the host's own
// service discovery (in test mode the stand-in, which sends nothing).
class DiscoverySleepProxyBrowse final : public anywhere::SleepProxyBrowse {
 public:
  explicit DiscoverySleepProxyBrowse(std::unique_ptr<session::ServiceBrowser> browser) : browser_(std::move(browser)) {}
  void start(std::function<void()> found, std::function<void(std::string)> failed) override {
    session::ServiceBrowser::Handlers handlers;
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
  const auto primary = anywhere::LocalNetworkInfo::primaryInterface(*interfaces);
  if (!primary) co_return std::nullopt;
  co_return anywhere::readWakeOnMagicPacket(primary->name);
}

class HostWakeProbe final : public app::WakeCapabilitySource {
 public:
  HostWakeProbe(anywhere::MacWakeProbe::Dependencies dependencies, std::function<void()> changed) {
    // A check under way when the probe goes still finishes: its finding is
    // dropped.
    dependencies.onChange = [alive = alive_, changed = std::move(changed)](anywhere::MacWakeCapability) {
      if (*alive) changed();
    };
    probe_ = anywhere::MacWakeProbe::start(std::move(dependencies));
  }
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
    return Wake::unknown;
  }
  void probe() override { probe_->probe(); }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<anywhere::MacWakeProbe> probe_;
};

const platform::Logger& lifecycle() {
  static const platform::Logger logger = platform::makeLogger("lifecycle");
  return logger;
}

// A whole number of seconds from 1 to `most`; none otherwise.
std::optional<std::chrono::seconds> secondsSetting(const char* name, int most) {
  auto text = platform::processEnvironment(name);
  if (!text) return std::nullopt;
  int seconds = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (error != std::errc() || end != text->data() + text->size() || seconds < 1 || seconds > most) return std::nullopt;
  return std::chrono::seconds(seconds);
}

asio::awaitable<void> refreshReviewStatus(std::weak_ptr<session::HostSessionManager> weak) {
  auto session = weak.lock();
  if (!session) co_return;
  auto refreshing = session->refreshReviewWindow();
  co_await std::move(refreshing);
}

}  // namespace

TestSettings TestSettings::fromEnvironment() {
  TestSettings settings;
  if (auto text = platform::processEnvironment("MACTAVRIN_LISTEN_PORT")) {
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error == std::errc() && end == text->data() + text->size()) settings.loopbackPort = port;
  }
  settings.pairingCodeLifetime = secondsSetting("MACTAVRIN_PAIRING_CODE_SECONDS", 180);
  settings.relockWait = secondsSetting("MACTAVRIN_RELOCK_SECONDS", 120);
  if (auto text = platform::processEnvironment("MACTAVRIN_WATCHDOG_INTERVAL_MS"); text && settings.loopbackPort) {
    std::uint32_t ms = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (error == std::errc() && end == text->data() + text->size() && ms > 0)
      settings.watchdogInterval = std::chrono::milliseconds(ms);
  }
  if (auto text = platform::processEnvironment("MACTAVRIN_TEST_TRUST_ANCHOR"); text && settings.loopbackPort)
    settings.trustAnchor = std::filesystem::path(*text);
  if (auto text = platform::processEnvironment("MACTAVRIN_TEST_BROWSER"); text && settings.loopbackPort)
    settings.browser = std::filesystem::path(*text);
  if (auto text = platform::processEnvironment("MACTAVRIN_TEST_RESTORE_DELAY_MS"); text && settings.loopbackPort) {
    std::uint32_t ms = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (error == std::errc() && end == text->data() + text->size() && ms <= 60000)
      settings.restoreDelay = std::chrono::milliseconds(ms);
  }
  if (settings.loopbackPort) {
    settings.accessSweep = secondsSetting("MACTAVRIN_ACCESS_SWEEP_SECONDS", 30);
    settings.liveActivityWatchdog = secondsSetting("MACTAVRIN_LIVE_ACTIVITY_WATCHDOG_SECONDS", 30);
  }
  settings.loopbackIsLocalNetwork =
      settings.loopbackPort && platform::processEnvironment("MACTAVRIN_TEST_LOOPBACK_LINK") == std::optional<std::string>("lan");
  return settings;
}

struct CompositionRoot::Services {
  Services(platform::HostRuntime& runtime, const TestSettings& test)
      : runtime(runtime),
        executor(runtime.executor()),
        discovery(test.loopbackPort ? std::unique_ptr<session::ServiceDiscovery>(std::make_unique<NoDiscovery>())
                                    : std::make_unique<platform::avahi::AvahiDiscovery>()),
        listeners(executor, *discovery, [&] {
          session::LanListenerConfig config;
          if (test.loopbackPort) {
            config.port = *test.loopbackPort;
            config.bindAddress = asio::ip::make_address("127.0.0.1");
          }
          return config;
        }()),
        pathMonitor(executor, cachedInterfaces) {}

  platform::HostRuntime& runtime;
  platform::Executor executor;
  platform::SystemTimers timers;
  // Runs blocking probes off the host thread.
  platform::HostRuntime worker{"host-worker"};

  // Session.
  std::shared_ptr<KeychainSessionTrustStore> trustedDevices =
      std::make_shared<KeychainSessionTrustStore>(security::TrustedDeviceStore::system());
  std::unique_ptr<pairing::PairingCoordinator> coordinator;
  std::unique_ptr<pairing::PairingRequestCenter> requests;
  std::shared_ptr<pairing::HostPairingAuthority> pairingAuthority;
  // The store-review pairing window; it outlives the session manager.
  std::shared_ptr<review::ReviewPairingWindow> reviewWindow;
  std::shared_ptr<session::RemoteAccessEnforcement> remoteAccess;
  // Remote input (none without an X display) and lock-screen sign-in; they
  // outlive the session manager that holds them.
  std::unique_ptr<X11DesktopInput> desktopInput;
  // In a Wayland session: the desktop behind capture and input, which gets
  // the portal's session once the owner allowed it, what it granted, the
  // input over it, and the opener that asks the portal away from the host
  // thread (it goes first).
  std::unique_ptr<platform::wayland::PortalDesktop> portal;
  std::optional<platform::wayland::PortalPermissionChecks> portalChecks;
  std::unique_ptr<platform::dbus::LogindPowerControl> portalPower;
  std::unique_ptr<PortalDesktopInput> portalInput;
  std::unique_ptr<platform::wayland::PortalSessionOpener> portalOpener;
  std::shared_ptr<SessionInputPathHost> inputHost;
  std::shared_ptr<session::RemoteInputPath> input;
  // Stands in for the input path on a host without an input display.
  std::shared_ptr<ProfileOnlySession> profileOnly;
  platform::system_dbus::LogindSessionLockState sessionLock{platform::system_dbus::BusAddresses{}};
  std::unique_ptr<app::SignInKeyboard> signInKeyboard;
  std::unique_ptr<session::LockerKeyboardProbe> locker;
  std::shared_ptr<LockScreenSignInService> lockScreen;
  // Applications starting, quitting or coming forward reach the phones.
  std::unique_ptr<platform::x11input::X11WorkspaceWatch> workspace;
  std::shared_ptr<DesktopPushes> pushes;
  // Screen streaming, none without an X display; it outlives the session
  // manager whose streamers read it.
  std::unique_ptr<HostVideo> video;
  // Anywhere Access: the coordinator and the session's view of it.
  std::shared_ptr<anywhere::HostAnywhere> anywhere;
  std::shared_ptr<HostAnywhereAccess> anywhereAccess;
  pairing::Published<anywhere::HostAnywhere::Status>::Subscription anywhereStatusWatch;
  pairing::Published<anywhere::AnywherePreferenceRead>::Subscription anywherePreferenceWatch;
  pairing::Published<std::optional<anywhere::HostAnywhere::Linking>>::Subscription anywhereLinkingWatch;
  pairing::Published<std::optional<std::string>>::Subscription anywhereErrorWatch;
  std::shared_ptr<session::HostSessionManager> session;
  // Every phone's agent task, which the session manager feeds and the
  // input gate reads.
  std::shared_ptr<agent::AgentActivityMonitor> activity;
  // File links and the phones' names and pictures.
  std::shared_ptr<files::FileLinks> fileLinks;
  std::unique_ptr<files::PeerProfileStore> profiles;
  // The agent's supervisor, private channel and authorizations file.
  std::unique_ptr<HostAgent> agent;
  // The account subsystem: remote access before the session manager, the
  // account environment over the agent's channels; it goes before them.
  std::unique_ptr<HostAccount> account;

  // The listener and its upkeep.
  std::unique_ptr<session::ServiceDiscovery> discovery;
  session::AsioListenerFactory listeners;
  platform::netlink::SystemInterfaceList interfaces;
  // What connections are classified against: read once, dropped on each
  // change the path monitor hears of.
  anywhere::CachedInterfaceList cachedInterfaces{interfaces};
  platform::netlink::NetlinkPathMonitor pathMonitor;
  // The path reports also reach the agent's recovery.
  NetworkPathTap pathTap{pathMonitor};
  std::shared_ptr<session::IncomingConnections> incoming;
  std::shared_ptr<session::ListenerUpkeep> upkeep;

  // Application shell.
  platform::system_dbus::X11PermissionChecks permissionChecks;
  std::unique_ptr<app::PermissionsViewModel> permissions;
  platform::UserDefaults defaults{platform::UserDefaults::standardFile()};
  app::AutostartLoginItem loginItem = app::AutostartLoginItem::standard();
  std::unique_ptr<app::LaunchAtLoginModel> launchAtLogin;
  platform::x11::DisplayIdleAssertion displayIdle;
  std::unique_ptr<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>> idleBackend;
  std::unique_ptr<app::IdleAssertion> idle;

  // System integration.
  platform::system_dbus::SystemBusProbes probes{platform::system_dbus::BusAddresses{}};
  platform::system_dbus::SystemBusWatch notifications{platform::system_dbus::BusAddresses{}};
  platform::system_dbus::LogindIdleInhibitor inhibitor;
  std::unique_ptr<app::SystemAvailabilityKeeper> availability;
  std::unique_ptr<app::SystemStateWatch> systemWatch;
  // Awake with the lid closed while phones need the machine, through the
  // power helper; only with the owner's "lidSessionEnabled".
  platform::system_dbus::SystemdHelperService helperService;
  platform::system_dbus::PowerHelperClient powerHelper;
  std::unique_ptr<app::LidSessionController> lidSession;
  // The main display's power state; none without an X display.
  std::unique_ptr<platform::lockscreenx11::X11DisplayPower> displayPower =
      platform::lockscreenx11::X11DisplayPower::open(std::nullopt);

  // What the window shows and phones hear, rebuilt from all of the above.
  std::unique_ptr<SessionStateSources> uiSources;
  std::unique_ptr<app::StateAdapter> ui;
  // The window's own view of the network, apart from the listener's.
  std::unique_ptr<platform::netlink::NetlinkPathMonitor> uiPath;
  // The account's view of the network: the sign-in screens and the session check.
  std::unique_ptr<platform::netlink::NetlinkPathMonitor> accountPath;
  pairing::Published<std::optional<pairing::PairingCoordinator::Outcome>>::Subscription outcomeWatch;
  pairing::Published<std::optional<std::string>>::Subscription codeWatch;
  pairing::Published<std::optional<pairing::PairingCoordinator::Time>>::Subscription expiryWatch;
  pairing::Published<std::optional<pairing::PairingRequestCenter::Phase>>::Subscription requestWatch;

  // The updater, over the defaults and timers above.
  std::unique_ptr<HostUpdates> updates;

  // The task HUD and the control frames, over the monitor and the
  // permissions above.
  std::shared_ptr<presentation::ActivityPresenter> activityPresenter;
  std::shared_ptr<presentation::MacHUDPresenter> hud;
  // Ends before the monitor and the account its tasks read.
  std::unique_ptr<HostLiveActivity> liveActivity;

  // Writes received files and reads sent ones; it ends first, before the
  // defaults and timers its transfers use.
  platform::HostRuntime fileWorker{"file-io"};
};

CompositionRoot::CompositionRoot(platform::HostRuntime& runtime, TestSettings test, files::MakeFileChooser chooser)
    : test_(test), s_(std::make_unique<Services>(runtime, test)) {
  auto& s = *s_;
  s.worker.start();
  s.fileWorker.start();

  // The session manager over the trusted phones, pairing and the
  // remote-access gate.
  s.coordinator = std::make_unique<pairing::PairingCoordinator>(
      s.timers.clock(), pairing::drawPairingCodeNumber,
      test.pairingCodeLifetime.value_or(std::chrono::duration_cast<std::chrono::seconds>(
          pairing::PairingCoordinator::codeLifetime)));
  // A phone asking to pair brings the main window forward, when there is one.
  s.requests = std::make_unique<pairing::PairingRequestCenter>(*s.coordinator, s.executor, s.timers, [this] {
    if (bringMainWindowForward) bringMainWindowForward();
  });
  s.pairingAuthority = std::make_shared<pairing::HostPairingAuthority>(*s.coordinator, *s.requests, s.executor);
  s.account = std::make_unique<HostAccount>(s.executor, s.timers, s.defaults, platform::BundleSettings::main(),
                                            test.trustAnchor, test.browser);
  if (test.restoreDelay) s.account->restoreDelay = *test.restoreDelay;
  s.remoteAccess = s.account->remoteAccess();
  s.reviewWindow = std::make_shared<review::ReviewPairingWindow>(
      std::make_shared<review::KeychainReviewPairingStorage>(
          security::KeychainStore::standard(std::string(review::KeychainReviewPairingStorage::service))),
      [&clock = s.timers.clock()] { return clock.wallNow(); });
  session::HostSessionManager::Dependencies deps{
      s.executor,
      s.timers,
      s.trustedDevices,
      s.pairingAuthority,
      [] { return security::LocalIdentity::load(); },
      s.account->authority(),
      s.reviewWindow,
      s.remoteAccess,
      {},
      {}};
  deps.screenLocked = s.probes.screenIsLocked();
  s.activity = agent::AgentActivityMonitor::make(s.executor, s.timers);
  s.activity->appIcons = platform::xdg::appIconPNG;
  deps.services.activity = s.activity;
  deps.services.agentAppIcon = [activity = std::weak_ptr(s.activity)](const std::string& bundleID) {
    auto monitor = activity.lock();
    return monitor ? monitor->appIconPNG(bundleID) : std::nullopt;
  };
  wireFiles(deps.services, std::move(chooser));
  wireRemoteInput(deps.services);
  wireVideo(deps.services);
  // The agent supervisor with its private channel; the session manager
  // keeps the agent's authorizations file.
  s.agent = std::make_unique<HostAgent>(s.executor, s.timers);
  deps.services.agentAuthorizations = s.agent->authorizations();
  wireAnywhere(deps.services);
  s.session = session::HostSessionManager::make(std::move(deps));
  s.anywhere->endRelaySessions = [weak = std::weak_ptr(s.session)]() -> asio::awaitable<void> {
    auto session = weak.lock();
    if (!session) co_return;
    auto end = session->endRelaySessions();
    co_await std::move(end);
  };
  // With an account configuration Anywhere waits for someone to sign in.
  if (account::AuthConfiguration::fromBundle(platform::BundleSettings::main())) s.anywhere->goDormant();
  // Phones of a window that ran out while the host was not running are
  // forgotten like every other window's.
  s.reviewWindow->onRemove = [weak = std::weak_ptr(s.session)](const std::vector<protocol::Uuid>& ids) {
    if (auto session = weak.lock()) session->reviewPhonesRemoved(ids);
  };
  s.reviewWindow->expireIfDue();
  attachRemoteInput();
  if (s.desktopInput) {
    s.workspace = platform::x11input::X11WorkspaceWatch::open(s.executor, [this] {
      if (s_->session && !terminated_) s_->session->publishRunningApplications();
    });
    if (s.workspace && s.pushes) s.pushes->followChanges();
  }
  s.lidSession = std::make_unique<app::LidSessionController>(s.helperService, s.powerHelper, s.defaults, s.timers,
                                                             s.executor,
                                                             [this] { return s_->probes.externalDisplayOnline(); });

  // Slot: the agent's credential channel and every agent callback, from the
  // agent subsystem.

  // Permissions; the probe runs this program again with the probe argument.
  if (s.portalChecks) {
    // The portal's answer stands for both rows.
    s.permissions = std::make_unique<app::PermissionsViewModel>(
        s.executor, *s.portalChecks, [this] { return fixedProbeAnswer(s_->portalChecks->screenCaptureAllowed()); });
  } else {
    s.permissions = std::make_unique<app::PermissionsViewModel>(
        s.executor, s.permissionChecks,
        [worker = s.worker.executor()] { return app::ScreenRecordingProbe::current(worker); });
  }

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

  s.launchAtLogin = std::make_unique<app::LaunchAtLoginModel>(s.loginItem, s.defaults, s.executor);
  s.launchAtLogin->refresh();

  // The Option-key (Alt) monitor and the review-pairing window live with the
  // window application, which reviewPairingScene() feeds.

  s.idleBackend = std::make_unique<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>>(s.displayIdle);
  s.idle = std::make_unique<app::IdleAssertion>(*s.idleBackend, app::IdleAssertion::uptimeSeconds(s.timers.clock()),
                                                app::IdleAssertion::afterUptimeDelay(s.executor, s.timers));

  // The account environment and the account-to-session wiring.
  if (test.accessSweep) s.account->sweepInterval = *test.accessSweep;
  s.account->attach(s.session, *s.agent, s.input ? &s.input->effects() : nullptr,
                    [this] { return static_cast<int>(s_->trustedDevices->cachedRecords().size()); });
  if (auto* environment = s.account->environment())
    if (auto token = environment->anywhereAccessToken())
      s.anywhere->accessToken = [token]() -> asio::awaitable<std::expected<std::string, std::string>> {
        auto read = token();
        auto answer = co_await std::move(read);
        if (!answer) co_return std::unexpected(std::string("no access token"));
        co_return std::move(*answer);
      };
  s.accountPath = std::make_unique<platform::netlink::NetlinkPathMonitor>(s.executor, s.interfaces);
  s.accountPath->setUpdateHandler([this](anywhere::NetworkPath path) {
    if (auto* environment = s_->account->environment(); environment && !terminated_) {
      environment->flow().setIsOnline(path.satisfied);
      environment->networkChanged(path.satisfied);
    }
  });
  s.accountPath->start();
  // Slots: updater (`updates`), task continuation.
  wireLiveActivity(test.trustAnchor, test.liveActivityWatchdog.value_or(std::chrono::seconds(30)));

  wireIdleAssertion();

  // The system's sleep, wake, lock and power, and the host's own hold
  // against idle sleep: the root holds them and tells the session manager
  // what changed.
  s.availability = std::make_unique<app::SystemAvailabilityKeeper>(s.executor, s.inhibitor, s.notifications);
  s.systemWatch = std::make_unique<app::SystemStateWatch>(s.executor, s.timers, s.probes, s.notifications);
  s.systemWatch->onUpdate = [this] {
    // The lock notice reaches the session manager (and a pending relock)
    // only when the lock state changed.
    if (s_->systemWatch->screenLocked() != s_->session->screenLocked())
      s_->session->screenLockChanged(s_->systemWatch->screenLocked());
    publishMacStatus();
  };
  s.availability->onDisplaySleep = [this] {
    if (s_->video && s_->video->events) s_->video->events->displaysDidSleep();
    publishMacStatus();
  };
  s.availability->onWake = [this] {
    if (s_->agent && !terminated_) s_->agent->retry(agent::AgentSupervisor::RetryReason::macWoke);
    if (s_->video && s_->video->events) s_->video->events->systemDidWake();
    // Without displays no display events tell Anywhere of the wake.
    else if (s_->anywhere && !terminated_) s_->anywhere->networkChanged(std::nullopt, true);
    if (s_->updates && !terminated_) s_->updates->updater().notifyReturn(updates::MacUpdater::Return::wake);
    if (s_->liveActivity && !terminated_) s_->liveActivity->systemDidWake();
    publishMacStatus();
  };
  s.uiSources = std::make_unique<SessionStateSources>(*s.session, *s.trustedDevices, *s.coordinator, *s.requests,
                                                      *s.availability);
  s.uiSources->forCurrentAccount = [authority = s.account->authority()](const auto& records) {
    return authority->devicesForCurrentAccount(records);
  };
  s.uiSources->anywhereCoordinator = s.anywhere;
  s.uiSources->profiles = s.profiles.get();
  s.uiSources->turnOffAnywhereHook = [this](std::function<void()> done) {
    platform::spawnTask(s_->executor, [](std::weak_ptr<session::HostSessionManager> weak,
                                         std::function<void()> done) -> asio::awaitable<void> {
      if (auto session = weak.lock()) {
        auto off = session->turnOffAnywhere();
        co_await std::move(off);
      }
      done();
    }(s_->session, std::move(done)));
  };
  s.uiSources->readinessFacts = [this]() -> std::optional<app::MacTaskReadinessInputs> {
    if (!s_->agent || !s_->account) return std::nullopt;
    return s_->account->readinessFacts(*s_->agent, s_->timers.clock().wallNow());
  };
  s.ui = std::make_unique<app::StateAdapter>(app::StateAdapter::Dependencies{
      s.executor, s.timers, *s.uiSources, *s.permissions, *s.launchAtLogin, *s.systemWatch,
      [this] { return s_->displayPower && s_->displayPower->displayAsleep(); },
      // The defaults file found at start, not looked up from the environment at every rebuild.
      [this] { return app::lockScreenSignInEnabled(s_->defaults.file()); }, &s.defaults,
      presentation::iPhoneAppStoreURL(platform::BundleSettings::main().rawText(presentation::iPhoneAppURLSetting),
                                      platform::BundleSettings::main().rawText(presentation::iPhoneAppStoreIDSetting)),
      [this](std::function<void()> changed) -> std::unique_ptr<app::WakeCapabilitySource> {
        anywhere::MacWakeProbe::Dependencies wake{s_->executor, s_->timers, {}, {}, {}};
        wake.readWakeForNetworkAccessOnPower = [interfaces = &s_->cachedInterfaces] {
          return primaryInterfaceWakes(interfaces);
        };
        wake.makeBrowse = [discovery = s_->discovery.get()]() -> std::unique_ptr<anywhere::SleepProxyBrowse> {
          return std::make_unique<DiscoverySleepProxyBrowse>(discovery->makeBrowser());
        };
        return std::make_unique<HostWakeProbe>(std::move(wake), std::move(changed));
      }});
  s.uiPath = std::make_unique<platform::netlink::NetlinkPathMonitor>(s.executor, s.interfaces);
  s.uiPath->setUpdateHandler([this](anywhere::NetworkPath path) { s_->ui->pathChanged(path.satisfied); });
  s.uiPath->start();
  s.session->observe([this](session::HostSessionManager::Property) { s_->ui->scheduleRebuild(); });
  // A phone's new name or picture reaches the sidebar.
  if (s.profiles) s.profiles->observe([this] {
    if (s_->ui) s_->ui->scheduleRebuild();
  });
  if (s.agent) {
    s.agent->supervisor().onStateChange = [this] { s_->ui->scheduleRebuild(); };
    s.agent->controlChannel().onSignals = [this] { s_->ui->scheduleRebuild(); };
  }
  s.outcomeWatch = s.coordinator->outcome().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.codeWatch = s.coordinator->activeCode().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.expiryWatch = s.coordinator->expiresAt().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.requestWatch = s.requests->phase().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  // Each of Anywhere's published values reaches the window and the phones'
  // status report.
  s.anywhereStatusWatch = s.anywhere->status().subscribe([this](const auto& status) {
    s_->ui->scheduleRebuild();
    // The review window's eligibility is asked for at sign-in, while the
    // registration may still be under its ownership check and cannot be
    // asked about: ask again once it serves.
    if (status == anywhere::HostAnywhere::Status::online && s_->session && !terminated_)
      platform::spawnTask(s_->executor, refreshReviewStatus(s_->session));
  });
  s.anywherePreferenceWatch = s.anywhere->preference().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.anywhereLinkingWatch = s.anywhere->linking().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.anywhereErrorWatch = s.anywhere->lastError().subscribe([this](const auto&) { s_->ui->scheduleRebuild(); });
  s.launchAtLogin->onChange = [this] { publishMacStatus(); };
  if (!s.notifications.watchingSystemBus())
    lifecycle().notice("The system bus is unavailable: no sleep, wake, lock or power notices");
  if (!s.notifications.watchingSessionBus())
    lifecycle().notice("The session bus is unavailable: no screensaver notices");
  if (!s.notifications.watchingDisplays()) lifecycle().notice("No X display: display sleep is not followed");

  // Starting. Slot: the agent socket listens first (agent subsystem).

  // The phone listener and its advertising.
  // A link accepted after the manager has gone gives its gate place back.
  s.incoming = session::IncomingConnections::make(session::IncomingConnections::Dependencies{
      s.executor,
      s.cachedInterfaces,
      pairing::makeLanGate(s.timers, s.executor),
      pairing::makeInternetGate(s.timers, s.executor),
      s.session->connectionTask(),
      test.loopbackIsLocalNetwork ? session::IncomingConnections::TransportMaker(
                                        [](asio::ip::tcp::socket socket, protocol::LinkClass,
                                           const std::optional<asio::ip::tcp::endpoint>& peer) {
                                          return std::shared_ptr<protocol::FrameLink>(protocol::MessageTransport::create(
                                              std::move(socket), protocol::LinkClass::lan, peer));
                                        })
                                  : session::IncomingConnections::TransportMaker{}});
  session::ListenerUpkeep::Dependencies upkeepDeps{
      s.executor,
      s.timers,
      s.listeners,
      *s.discovery,
      s.cachedInterfaces,
      s.pathTap,
      []() -> std::expected<protocol::Uuid, std::string> {
        auto identity = security::LocalIdentity::load();
        if (!identity) return std::unexpected(security::describe(identity.error()));
        return identity->deviceID;
      },
      [] { return security::localizedHostName(); },
      [] { return security::hardwareModel(); }};
  if (test.watchdogInterval) upkeepDeps.watchdogInterval = *test.watchdogInterval;
  session::ListenerUpkeep::Hooks hooks;
  std::weak_ptr<session::IncomingConnections> weakIncoming = s.incoming;
  hooks.newConnection = [weakIncoming](asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) {
    if (auto incoming = weakIncoming.lock()) incoming->listenerConnection(std::move(socket), peer);
  };
  // The upkeep announces before it changes; the session manager publishes
  // the values once they are in place.
  hooks.willChange = [this] {
    asio::post(s_->executor, [this] {
      if (!s_->upkeep || terminated_) return;
      s_->session->setAdvertising(s_->upkeep->isAdvertising());
      s_->session->setLastError(s_->upkeep->lastError());
    });
  };
  // What the session sets up before each start of listening.
  hooks.prepareServices = [this] {
    auto& s = *s_;
    s.session->prepareListening();
    s.availability->start();
    std::weak_ptr<session::HostSessionManager> weak = s.session;
    s.lidSession->demand = [this, weak] {
      app::LidSessionController::Demand demand;
      auto session = weak.lock();
      if (!session) return demand;
      for (const auto& [device, route] : session->controlRoutes().routes)
        if (s_->remoteAccess->check(device)) ++demand.phonesConnected;
      demand.signingIn = s_->lockScreen && s_->lockScreen->signingIn();
      return demand;
    };
    s.lidSession->start();
  };
  hooks.networkChanged = [this](const anywhere::NetworkPath& path) {
    if (s_->anywhere && !terminated_) s_->anywhere->networkChanged(path, false);
  };
  // The clipboard is watched while the listener is up.
  hooks.startClipboardPolling = [this] {
    if (auto* clipboard = s_->desktopInput ? s_->desktopInput->clipboard() : nullptr) clipboard->start();
  };
  hooks.stopClipboardPolling = [this] {
    if (auto* clipboard = s_->desktopInput ? s_->desktopInput->clipboard() : nullptr) clipboard->stop();
  };
  s.upkeep = session::ListenerUpkeep::make(std::move(upkeepDeps), std::move(hooks));
  attachVideo();
  {
    std::set<protocol::Uuid> trusted;
    for (const auto& record : s.trustedDevices->cachedRecords()) trusted.insert(record.id);
    s.profiles->retainOnly(trusted);
    s.account->authority()->retainOnly(trusted);
  }
  s.upkeep->startListening();
  // Listening, the stored registration goes online.
  if (auto registration = s.anywhere->storedRegistration()) s.anywhere->goOnline(*registration);

  // The agent learns the phones the Mac admits now.
  if (auto records = s.session->agentDeviceRecords()) s.agent->authorizations()->replaceAll(*records);

  // Unfinished received files a crash left behind; the task runs by itself.
  (void)files::recoverStaging(s.defaults, files::downloadsFolder, files::stagingRecoveryDelay,
                              s.fileWorker.executor(), s.timers);
  s.agent->start();
  wireUpdates();
  s.pathTap.onPath = [this](const anywhere::NetworkPath& path) {
    if (path.satisfied && s_->agent && !terminated_) s_->agent->retry(agent::AgentSupervisor::RetryReason::networkChanged);
  };

  s.permissions->refresh(false);
  s.systemWatch->start();
  publishMacStatus();

  // Agent recovery: a phone connects, the Mac wakes, the network path is
  // satisfied. Slots: the activity presenter with its stop action, the updater's stop action
  // and the HUD presenter.
  lifecycle().notice("Host started");
}

void CompositionRoot::wireUpdates() {
  auto& s = *s_;
  HostUpdates::Agent agent;
  // A task runs while some phone's entry carries a task that has not come to
  // an end; the agent is still stopped, and confirmed gone, before the
  // program folder is swapped.
  agent.isTaskRunning = [this] {
    if (!s_->activity) return false;
    for (const auto& [phone, entry] : s_->activity->entries()) {
      if (!entry.activity.taskID) continue;
      const auto summary = entry.activity.summary();
      if (!summary || !summary->terminal) return true;
    }
    return false;
  };
  agent.stopTask = [this] {
    if (s_->agent) (void)s_->agent->controlChannel().send(nlohmann::json::object({{"v", 1}, {"type", "agent.stop"}}));
  };
  agent.confirmStopped = [this]() -> boost::asio::awaitable<bool> {
    if (!s_->agent) co_return true;
    s_->agent->stop();
    const auto limit = agent::AgentSupervisor::terminationGrace + std::chrono::seconds(1);
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(100)) {
      auto process = s_->agent->supervisor().process();
      if (!process || !process->isRunning()) co_return true;
      co_await s_->timers.sleepFor(std::chrono::milliseconds(100));
    }
    co_return false;
  };
  s.updates = std::make_unique<HostUpdates>(
      s.executor, s.timers, s.defaults, std::move(agent),
      [this] {
        hostWillTerminate();
        if (s_->agent) s_->agent->waitForEnd();
      },
      test_.trustAnchor);
}

updates::MacUpdater* CompositionRoot::updater() { return s_->updates ? &s_->updates->updater() : nullptr; }

CompositionRoot::~CompositionRoot() {
  if (s_ && s_->agent) s_->agent->waitForEnd();
}

session::HostSessionManager& CompositionRoot::session() { return *s_->session; }
pairing::PairingCoordinator& CompositionRoot::pairingCode() { return *s_->coordinator; }

app::StateAdapter& CompositionRoot::stateAdapter() { return *s_->ui; }
billing::BillingEnvironment* CompositionRoot::billing() { return s_->account ? s_->account->billing() : nullptr; }
std::function<bool(const std::string&)> CompositionRoot::urlOpener() {
  return s_->account ? s_->account->urlOpener() : std::function<bool(const std::string&)>();
}

namespace {

// The window's review operations hold the session manager weakly.
asio::awaitable<bool> openReview(std::weak_ptr<session::HostSessionManager> weak, int days) {
  auto session = weak.lock();
  if (!session) co_return false;
  auto opening = session->openReviewPairing(days);
  auto opened = co_await std::move(opening);
  co_return opened.has_value();
}

asio::awaitable<void> closeReview(std::weak_ptr<session::HostSessionManager> weak) {
  auto session = weak.lock();
  if (!session) co_return;
  auto closing = session->closeReviewPairing();
  co_await std::move(closing);
}

}  // namespace

review::ReviewPairingScene CompositionRoot::reviewPairingScene() {
  review::ReviewPairingScene scene;
  scene.window = s_->reviewWindow;
  scene.accountEmail = [this]() -> std::optional<std::string> {
    auto* environment = s_->account ? s_->account->environment() : nullptr;
    if (!environment || !environment->isSignedIn()) return std::nullopt;
    const auto account = environment->store().account();
    return account ? account->email : std::nullopt;
  };
  scene.link = []() -> std::optional<std::string> {
    auto identity = security::LocalIdentity::load();
    if (!identity) return std::nullopt;
    return review::link(identity->deviceID, identity->publicKey());
  };
  std::weak_ptr<session::HostSessionManager> weak = s_->session;
  scene.open = [weak](int days) { return openReview(weak, days); };
  scene.close = [weak] { return closeReview(weak); };
  scene.refresh = [weak, executor = s_->executor] { platform::spawnTask(executor, refreshReviewStatus(weak)); };
  return scene;
}

void CompositionRoot::openLink(const std::string& link) {
  if (!link.empty() && s_->account) s_->account->openLink(link);
}

account::MacAccountEnvironment* CompositionRoot::accountEnvironment() {
  return s_->account ? s_->account->environment() : nullptr;
}

void CompositionRoot::attachTaskWindows(const presentation::ScreenList& screens, presentation::ActivitySurfaces surfaces,
                                        presentation::MacHUDPresenter::PanelFactory hudPanel) {
  auto& s = *s_;
  // No floating panel on this host: the frames and the Stop Task state only.
  s.activityPresenter = presentation::ActivityPresenter::make(
      s.activity, false,
      [this] {
        if (s_->agent) (void)s_->agent->controlChannel().send(nlohmann::json::object({{"v", 1}, {"type", "agent.stop"}}));
      },
      s.executor, screens, std::move(surfaces));
  if (!hudPanel) return;
  s.hud = presentation::MacHUDPresenter::make(s.activity, s.permissions.get(), s.executor, s.timers, screens,
                                              std::move(hudPanel));
}

void CompositionRoot::applicationBecameActive() {
  if (terminated_) return;
  auto& s = *s_;
  // The checkout waiting on the browser turns to confirming, and billing is
  // read again when it is older than a minute.
  if (auto* environment = s.account ? s.account->environment() : nullptr) environment->applicationDidBecomeActive();
  // Permissions, launch at login, the wake probe and the power source.
  if (s.ui) s.ui->appBecameActive();
  // A closed task panel comes back.
  if (s.activityPresenter) s.activityPresenter->applicationBecameActive();
  // An agent that gave up is started again at once.
  if (s.agent && s.agent->supervisor().state().kind == agent::AgentSupervisor::State::Kind::failed)
    s.agent->supervisor().relaunch();
}
std::shared_ptr<presentation::ActivityPresenter> CompositionRoot::activityPresenter() { return s_->activityPresenter; }

void CompositionRoot::taskScreensChanged() {
  if (s_->activityPresenter) s_->activityPresenter->screensChanged();
  if (s_->hud) s_->hud->layoutHUDPanel();
}

void CompositionRoot::openPortal() {
  auto& s = *s_;
  s.portalChecks.emplace(
      [this]() -> platform::wayland::PortalPermissionChecks::Grant {
        if (!s_->portal || s_->portal->sessionClosed()) return {};
        const std::uint32_t devices = s_->portal->devices();
        return {true, (devices & platform::wayland::portalPointer) && (devices & platform::wayland::portalKeyboard)};
      },
      [this] { askPortal(); });
  s.portalPower = std::make_unique<platform::dbus::LogindPowerControl>();
  s.portal = std::make_unique<platform::wayland::PortalDesktop>([this](input::PowerAction action) {
    if (s_->portalPower) s_->portalPower->request(action);
  });
  s.portalInput = std::make_unique<PortalDesktopInput>(s.executor, s.timers.clock(), *s.portal);
  s.portalOpener = std::make_unique<platform::wayland::PortalSessionOpener>(s.executor,
                                                                            platform::wayland::PortalSession::Options{});
  askPortal();
}

void CompositionRoot::askPortal() {
  auto& s = *s_;
  if (terminated_ || !s.portalOpener || s.portalOpener->opening()) return;
  // A session in force is not asked for twice.
  if (s.portal->attached() && !s.portal->sessionClosed()) return;
  platform::wayland::KeychainRestoreTokenStore keychain(
      security::KeychainStore::standard(platform::wayland::KeychainRestoreTokenStore::service));
  lifecycle().notice("Asking the desktop portal for the screen and input");
  s.portalOpener->open(keychain.load(), [this](platform::wayland::PortalSessionOpener::Outcome outcome,
                                               const platform::wayland::MemoryRestoreTokenStore& tokens) {
    portalAnswered(std::move(outcome), tokens);
  });
}

void CompositionRoot::portalAnswered(platform::wayland::PortalSessionOpener::Outcome outcome,
                                     const platform::wayland::MemoryRestoreTokenStore& tokens) {
  auto& s = *s_;
  platform::wayland::KeychainRestoreTokenStore keychain(
      security::KeychainStore::standard(platform::wayland::KeychainRestoreTokenStore::service));
  tokens.applyTo(keychain);
  if (terminated_) return;
  if (!outcome) {
    lifecycle().notice("The desktop portal gave no session (%{public}s): no screen, and remote input is refused",
                       platform::wayland::describe(outcome.error()));
    // A session the portal ended is of no more use.
    if (s.portal->attached() && s.portal->sessionClosed()) s.portal->attach(nullptr);
  } else {
    lifecycle().notice("Screen and input through the desktop portal");
    s.portal->attach(std::move(*outcome));
  }
  if (s.permissions) s.permissions->refresh(true);
  publishMacStatus();
}

void CompositionRoot::wireRemoteInput(session::SessionServices& services) {
  auto& s = *s_;
  platform::x11input::X11InputError error{};
  const bool wayland =
      platform::wayland::currentDesktopSessionKind() == platform::wayland::DesktopSessionKind::wayland;
  if (wayland)
    openPortal();
  else
    s.desktopInput = X11DesktopInput::open(s.executor, s.timers.clock(), &error);
  if (s.desktopInput || s.portalInput) {
    session::InputDependencies inputDeps{s.executor, s.timers,
                                         s.desktopInput ? s.desktopInput->desktop() : s.portalInput->desktop(),
                                         std::make_shared<session::MonitorActivitySource>(s.activity),
                                         [this] { return s_->systemWatch && s_->systemWatch->screenLocked(); }};
    s.input = std::make_shared<session::RemoteInputPath>(std::move(inputDeps));
    if (auto* clipboard = s.desktopInput ? s.desktopInput->clipboard() : nullptr) {
      // Local copies go to the phones; the manager keeps relayed links out.
      clipboard->onTextChanged = [this](const std::string& text) {
        if (s_->session && !terminated_) s_->session->broadcastClipboard(text, app::clipboardSyncEnabled());
      };
    }
    services.input = s.input;
    // The host's own windows are not among the applications a phone sees.
    s.pushes = std::make_shared<DesktopPushes>(
        s.desktopInput ? &s.desktopInput->applications() : &s.portalInput->applications(),
        platform::BundleSettings::main().text("CFBundleName").value_or("MacTavrin"));
    services.pushes = s.pushes;
    s.input->applyProfile = [this](const protocol::PeerProfilePayload& payload, const protocol::Uuid& device,
                                   platform::WallClock::time_point now) { s_->profiles->apply(payload, device, now); };
    s.signInKeyboard = std::make_unique<session::LayoutStrokesSignInKeyboard>(
        s.desktopInput ? s.desktopInput->keyboard() : s.portalInput->keyboard(),
        [this] { return s_->availability && s_->availability->displayIsAsleep(); });
    if (s.desktopInput) {
      if (auto probe = platform::lockscreenx11::X11LockerKeyboardProbe::open(std::nullopt)) s.locker = std::move(probe);
    }
  } else {
    lifecycle().notice("No X display for input (%{public}s): remote input is refused",
                       platform::x11input::describe(error));
    // Names and pictures still arrive.
    auto profileOnly = std::make_shared<ProfileOnlySession>(s.trustedDevices, *s.profiles, s.timers.clock());
    profileOnly->onAgentMessage = [this](const protocol::Bytes& json, const protocol::Uuid& device,
                                         const protocol::Uuid& connection) {
      if (s_->session && !terminated_) s_->session->forwardAgentMessage(json, device, connection);
    };
    s.profileOnly = profileOnly;
    services.input = std::move(profileOnly);
  }
  if (!s.signInKeyboard) s.signInKeyboard = std::make_unique<NoSignInKeyboard>();
  if (!s.locker) s.locker = std::make_unique<NoLockerProbe>();

  LockScreenSignInService::Facts facts;
  // Nothing can be typed without the input display.
  facts.inputPermitted = [this] {
    return (s_->desktopInput || s_->portalInput) && s_->permissions && s_->permissions->accessibilityGranted();
  };
  // The X server knows the owner's last input apart from ours; without it
  // the login session's idle hint is all there is.
  facts.localIdleSeconds = [this] {
    return s_->desktopInput ? s_->desktopInput->localIdleSeconds() : s_->probes.hidIdleSeconds();
  };
  if (test_.relockWait) facts.relockWait = *test_.relockWait;
  facts.evaluateLidSession = [this](std::string_view reason) {
    if (s_->lidSession) s_->lidSession->evaluate(reason);
  };
  facts.lastRemoteInputApplied = [this]() -> std::optional<platform::WallClock::time_point> {
    if (!s_->input) return std::nullopt;
    return s_->input->effects().lastRemoteInputApplied();
  };
  s.lockScreen = std::make_shared<LockScreenSignInService>(s.executor, s.timers, s.sessionLock, *s.signInKeyboard,
                                                           *s.locker, s.remoteAccess, std::move(facts));
  services.lockScreen = s.lockScreen;
}

void CompositionRoot::wireAnywhere(session::SessionServices& services) {
  auto& s = *s_;
  s.anywhere = makeHostAnywhere(
      s.executor, platform::BundleSettings::main(), test_.trustAnchor,
      [this](std::shared_ptr<anywhere::RelayFrameLink> link) {
        if (s_->incoming && !terminated_) {
          s_->incoming->acceptRelayLink(std::move(link));
          return;
        }
        // Never authenticated: its place in the gate is free again.
        s_->anywhere->releasePreAuthSlot();
        platform::spawnTask(s_->executor, [](std::shared_ptr<anywhere::RelayFrameLink> link) -> asio::awaitable<void> {
          auto close = link->close();
          co_await std::move(close);
        }(std::move(link)));
      });
  s.anywhereAccess = std::make_shared<HostAnywhereAccess>(s.anywhere);
  services.anywhere = s.anywhereAccess;
  // The review window's registrar is made from the stored registration.
  services.review = std::make_shared<review::ReviewWindowService>(
      s.reviewWindow, [weak = std::weak_ptr(s.anywhere)] {
        review::HostReviewWindowRegistrar::Source source;
        auto anywhere = weak.lock();
        if (!anywhere) return source;
        source.controlPlane = anywhere->controlPlane();
        if (auto text = anywhere->readStateJSON(anywhere::registrationAccount))
          if (auto registration = anywhere::AnywhereMacRegistration::fromJSON(*text))
            source.macCloudID = registration->macCloudID;
        source.canServe = source.macCloudID && anywhere->mayServe();
        source.signingKey = [stores = anywhere->stores()]()
            -> std::expected<std::optional<security::crypto::Ed25519PrivateKey>, std::string> {
          auto key = anywhere::AnywhereMacRegistration::signingKey(stores.key);
          if (!key) return std::unexpected(security::describe(key.error()));
          return std::move(*key);
        };
        source.accessToken = anywhere->accessToken;
        return source;
      });
}

void CompositionRoot::wireVideo(session::SessionServices& services) {
  auto& s = *s_;
  session::VideoLinkHooks hooks;
  // Only a link the session still lists is recorded for the input path.
  hooks.noteVideoRun = [this](const protocol::Uuid& device, const protocol::Uuid& link, std::uint32_t display,
                              std::uint32_t generation) {
    if (!s_->session || !s_->input) return;
    const auto& links = s_->session->videoLinks().links;
    auto found = links.find(device);
    if (found == links.end() || !found->second.contains(link)) return;
    s_->input->noteVideoRun(device, link, display, generation);
  };
  hooks.accessAllowed = [this](const protocol::Uuid& device) { return s_->remoteAccess->check(device); };
  hooks.displayIsAsleep = [this] { return s_->availability && s_->availability->displayIsAsleep(); };
  hooks.setLinkPaused = [this](const protocol::Uuid& device, const protocol::Uuid& link, bool paused) {
    if (s_->session) s_->session->setVideoLinkPaused(device, link, paused);
  };
  s.video = HostVideo::open(s.executor, s.timers, s.worker.executor(), std::move(hooks), s.portal.get());
  if (!s.video->hasDisplay()) lifecycle().notice("No X display: video links hear that there is no display to capture");
  std::weak_ptr<files::FileLinks> fileLinks = s.fileLinks;
  services.links = std::make_shared<session::CombinedLinkServices>(
      s.video->links, [fileLinks](std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
                                  protocol::TransportEventStream events) -> asio::awaitable<void> {
        if (auto links = fileLinks.lock()) {
          auto serve = links->serveFileLink(std::move(link), std::move(session), std::move(events));
          co_await std::move(serve);
        }
      });
}

void CompositionRoot::wireFiles(session::SessionServices& services, files::MakeFileChooser chooser) {
  auto& s = *s_;
  if (!chooser) chooser = [] { return std::make_unique<files::HeadlessFileChooser>(); };
  s.fileLinks = files::FileLinks::make(files::FileLinks::Dependencies{
      s.executor, s.fileWorker.executor(), s.timers, files::ReceiveStorage::live(s.defaults), std::move(chooser)});
  s.profiles = std::make_unique<files::PeerProfileStore>(files::PeerProfileStore::defaultDirectory());
  s.profiles->loadAll();
  services.removeProfile = [this](const protocol::Uuid& device) { s_->profiles->remove(device); };
}

void CompositionRoot::attachVideo() {
  auto& s = *s_;
  if (!s.video) return;
  auto* source = s.video->source;
  auto* bounds = s.video->bounds;
  s.video->events = session::DisplayEvents::make(session::DisplayEvents::Dependencies{
      s.executor,
      s.timers,
      [this]() -> session::DisplayEvents::Streamers {
        if (!s_->video || !s_->session) return {};
        return s_->video->links->activeVideoStreamers();
      },
      [source, bounds] { return session::readActiveDisplays(*source, *bounds); },
      [this] { return s_->session != nullptr && !terminated_; },
      [this] {
        if (s_->anywhere && !terminated_) s_->anywhere->networkChanged(std::nullopt, true);
      },
      [this] {
        if (s_->upkeep && !terminated_) s_->upkeep->rebuildListener();
      }});
  // One watcher serves both the display list and the session's reactions.
  source->observeScreenParameterChanges([this] {
    if (!s_->video) return;
    s_->video->catalog->invalidate();
    if (s_->video->events) s_->video->events->screenParametersChanged();
  });
}

void CompositionRoot::attachRemoteInput() {
  auto& s = *s_;
  if (s.input) {
    s.inputHost = std::make_shared<SessionInputPathHost>(s.session, s.remoteAccess, s.trustedDevices);
    s.input->attach(s.inputHost);
  }
  s.lockScreen->attach(s.session);
  // The relock after a lock-screen sign-in follows the phone's control link
  // and the screen's lock.
  auto lockScreen = s.lockScreen;
  // Both also re-evaluate the lid-closed session.
  s.session->onPhoneLeft = [this, lockScreen](const protocol::Uuid& device) {
    lockScreen->relock().scheduleRelock(device);
    if (s_->lidSession) s_->lidSession->evaluate("phone left");
  };
  s.session->onPhoneConnected = [this, lockScreen](const protocol::Uuid& device) {
    lockScreen->relock().cancelPendingRelock(device);
    if (s_->lidSession) s_->lidSession->evaluate("phone connected");
    if (s_->agent && !terminated_) s_->agent->retry(agent::AgentSupervisor::RetryReason::iPhoneConnected);
  };
  s.session->onScreenLocked = [lockScreen] { lockScreen->relock().screenDidLock(); };
}

void CompositionRoot::wireLiveActivity(const std::optional<std::filesystem::path>& trustAnchor,
                                      std::chrono::seconds watchdog) {
  auto& s = *s_;
  auto* environment = s.account->environment();
  s.liveActivity = HostLiveActivity::make(s.executor, s.timers, platform::BundleSettings::main(), trustAnchor,
                                          s.activity, environment ? environment->gateway() : nullptr, watchdog);
  if (!s.liveActivity) return;
  auto weak = s.liveActivity->weakPusher();
  auto follow = [weak](const protocol::Uuid& device, const protocol::LiveActivityTokenPayload& token) {
    if (auto pusher = weak.lock()) pusher->follow(token, device);
  };
  if (s.input) s.input->onLiveActivityToken = follow;
  if (s.profileOnly) s.profileOnly->onLiveActivityToken = follow;
  auto forget = [weak](const protocol::Uuid& device) {
    if (auto pusher = weak.lock()) pusher->forget(device);
  };
  s.session->onDeviceForgotten = forget;
  s.session->onDeviceAccessEnded = forget;
}

void CompositionRoot::wireIdleAssertion() {
  // Phones whose video streams keep the display awake; the session manager
  // announces before it changes, so the new value is read afterwards.
  s_->session->observe([this](session::HostSessionManager::Property property) {
    if (property != session::HostSessionManager::Property::peerVideo) return;
    asio::post(s_->executor, [this] {
      std::set<protocol::Uuid> streaming;
      for (const auto& [device, presence] : s_->session->peerVideo())
        if (presence == video::VideoPresence::streaming) streaming.insert(device);
      if (streaming == streamingPhones_) return;
      streamingPhones_ = streaming;
      auto& idle = *s_->idle;
      if (idle.ended) return;
      std::erase_if(idle.sessionReasons,
                    [](const app::IdleAssertion::Reason& r) { return r.kind == app::IdleAssertion::Reason::Kind::video; });
      for (const auto& device : streaming) idle.sessionReasons.insert(app::IdleAssertion::Reason::video(device));
      idle.update();
    });
  });
  // Slot: phone control (takeOver reasons) from the agent activity monitor.
}

void CompositionRoot::publishMacStatus() {
  auto& s = *s_;
  // The screen-lock flag applies to the idle assertion even after the end.
  const bool locked = s.systemWatch->screenLocked();
  if (locked != s.idle->locked) {
    s.idle->locked = locked;
    s.idle->update();
  }
  if (terminated_) return;
  // The adapter builds the report and the session sends it when it changed.
  s.ui->rebuild();
}

void CompositionRoot::hostWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  auto& s = *s_;
  lifecycle().notice("Host terminating");
  if (s.desktopInput) s.desktopInput->releaseHeldKeys();
  if (s.portalInput) s.portalInput->releaseHeldKeys();
  // The helper's answer is awaited, within the client's time limit.
  s.lidSession->stopAtQuit();
  s.agent->stop();
  s.idle->ended = true;
  s.idle->sessionReasons.clear();
  s.idle->endTask();
  // Nothing is flushed: stores write as they change. The listener closes so
  // that no phone is admitted while the process ends.
  s.upkeep.reset();
  s.pathMonitor.cancel();
  s.uiPath->cancel();
  s.accountPath->cancel();
  s.account->hostWillTerminate();
  // Phones hear the end now rather than from a reset connection.
  for (auto& link : s.remoteAccess->allLiveLinks()) platform::spawnTask(s.executor, link->close());
}

}  // namespace host
