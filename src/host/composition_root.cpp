#include "host/composition_root.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <string>

#include "app/availability_keeper.hpp"
#include "app/display_idle_assertion.hpp"
#include "app/launch_at_login.hpp"
#include "app/mac_status_report.hpp"
#include "app/permissions_model.hpp"
#include "app/screen_recording_probe.hpp"
#include "app/system_probes.hpp"
#include "host/host_services.hpp"
#include "pairing/host_pairing_authority.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "pairing/pre_authentication_gate.hpp"
#include "platform/linux/avahi/avahi_discovery.hpp"
#include "platform/linux/netlink/netlink_path_monitor.hpp"
#include "platform/linux/netlink/system_interface_list.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"
#include "platform/linux/x11/display_idle_assertion.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"
#include "security/host_info.hpp"
#include "security/identity.hpp"
#include "security/trusted_device_store.hpp"
#include "session/host_session_manager.hpp"
#include "session/incoming_connections.hpp"
#include "session/lan_listener.hpp"
#include "session/listener_upkeep.hpp"

namespace host {

namespace asio = boost::asio;

namespace {

const platform::Logger& lifecycle() {
  static const platform::Logger logger = platform::makeLogger("lifecycle");
  return logger;
}

}  // namespace

TestSettings TestSettings::fromEnvironment() {
  TestSettings settings;
  if (auto text = platform::processEnvironment("MACTAVRIN_LISTEN_PORT")) {
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error == std::errc() && end == text->data() + text->size()) settings.loopbackPort = port;
  }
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
        pathMonitor(executor, interfaces) {}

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
  std::shared_ptr<UngatedRemoteAccess> remoteAccess = std::make_shared<UngatedRemoteAccess>();
  std::shared_ptr<session::HostSessionManager> session;

  // The listener and its upkeep.
  std::unique_ptr<session::ServiceDiscovery> discovery;
  session::AsioListenerFactory listeners;
  platform::netlink::SystemInterfaceList interfaces;
  platform::netlink::NetlinkPathMonitor pathMonitor;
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
};

CompositionRoot::CompositionRoot(platform::HostRuntime& runtime, TestSettings test)
    : s_(std::make_unique<Services>(runtime, test)) {
  auto& s = *s_;
  s.worker.start();

  // The session manager over the trusted phones, pairing and the
  // remote-access gate.
  s.coordinator = std::make_unique<pairing::PairingCoordinator>(s.timers.clock());
  // Bringing the main window forward belongs to the window, which does not
  // exist yet.
  s.requests = std::make_unique<pairing::PairingRequestCenter>(*s.coordinator, s.executor, s.timers, [] {});
  s.pairingAuthority = std::make_shared<pairing::HostPairingAuthority>(*s.coordinator, *s.requests, s.executor);
  session::HostSessionManager::Dependencies deps{
      s.executor,
      s.timers,
      s.trustedDevices,
      s.pairingAuthority,
      [] { return security::LocalIdentity::load(); },
      // No account subsystem yet: the Mac is ungated, so no access
      // authority is asked and no review pairing exists.
      nullptr,
      nullptr,
      s.remoteAccess,
      {},
      {}};
  s.session = session::HostSessionManager::make(std::move(deps));

  // Slot: agent supervisor (`agent`) with its credential and private
  // channels and every agent callback, from the agent subsystem.

  // Permissions; the probe runs this program again with the probe argument.
  s.permissions = std::make_unique<app::PermissionsViewModel>(
      s.executor, s.permissionChecks, [worker = s.worker.executor()] { return app::ScreenRecordingProbe::current(worker); });

  s.launchAtLogin = std::make_unique<app::LaunchAtLoginModel>(s.loginItem, s.defaults, s.executor);
  s.launchAtLogin->refresh();

  // Slot: Option-key monitor, with the review-pairing window.

  s.idleBackend = std::make_unique<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>>(s.displayIdle);
  s.idle = std::make_unique<app::IdleAssertion>(*s.idleBackend, app::IdleAssertion::uptimeSeconds(s.timers.clock()),
                                                app::IdleAssertion::afterUptimeDelay(s.executor, s.timers));

  // Slots: state adapter (`ui`), updater (`updates`), account environment
  // (`account`) and the account-to-session wiring, task continuation, Live
  // Activity pushing. Until the state adapter exists the root pushes the
  // status that phones need itself (publishMacStatus).

  wireIdleAssertion();

  // The system's sleep, wake, lock and power, and the host's own hold
  // against idle sleep. They belong to the session manager's construction
  // (with the lid-closed session) and move there with its display-sleep and
  // wake handling; until then the root holds them and pushes the status.
  s.availability = std::make_unique<app::SystemAvailabilityKeeper>(s.executor, s.inhibitor, s.notifications);
  s.systemWatch = std::make_unique<app::SystemStateWatch>(s.executor, s.timers, s.probes, s.notifications);
  s.systemWatch->onUpdate = [this] { publishMacStatus(); };
  s.availability->onDisplaySleep = [this] { publishMacStatus(); };
  s.availability->onWake = [this] { publishMacStatus(); };
  // Both announce before they change; the status is built once they have.
  auto republish = [this] { asio::post(s_->executor, [this] { publishMacStatus(); }); };
  watchers_.push_back(s.permissions->objectWillChange.subscribe(republish));
  s.launchAtLogin->onChange = [this] { publishMacStatus(); };
  if (!s.notifications.watchingSystemBus())
    lifecycle().notice("The system bus is unavailable: no sleep, wake, lock or power notices");
  if (!s.notifications.watchingSessionBus())
    lifecycle().notice("The session bus is unavailable: no screensaver notices");
  if (!s.notifications.watchingDisplays()) lifecycle().notice("No X display: display sleep is not followed");

  // Starting. Slot: the agent socket listens first (agent subsystem).

  // The phone listener and its advertising.
  std::weak_ptr<session::HostSessionManager> weakSession = s.session;
  s.incoming = session::IncomingConnections::make(session::IncomingConnections::Dependencies{
      s.executor,
      s.interfaces,
      pairing::PreAuthGate::make(pairing::lanGateMaxPending, pairing::preAuthDeadline, s.timers, s.executor),
      pairing::PreAuthGate::make(pairing::internetGateMaxPending, pairing::preAuthDeadline, s.timers, s.executor),
      [weakSession](std::shared_ptr<pairing::PreAuthGate::Ticket> ticket, std::shared_ptr<protocol::FrameLink> link,
                    std::shared_ptr<protocol::FrameLink> relayLink) {
        if (auto manager = weakSession.lock())
          manager->handleConnection(std::move(ticket), std::move(link), std::move(relayLink));
      },
      {}});
  session::ListenerUpkeep::Dependencies upkeepDeps{
      s.executor,
      s.timers,
      s.listeners,
      *s.discovery,
      s.interfaces,
      s.pathMonitor,
      []() -> std::expected<protocol::Uuid, std::string> {
        auto identity = security::LocalIdentity::load();
        if (!identity) return std::unexpected(security::describe(identity.error()));
        return identity->deviceID;
      },
      [] { return security::localizedHostName(); },
      [] { return security::hardwareModel(); }};
  session::ListenerUpkeep::Hooks hooks;
  std::weak_ptr<session::IncomingConnections> weakIncoming = s.incoming;
  hooks.newConnection = [weakIncoming](asio::ip::tcp::socket socket) {
    if (auto incoming = weakIncoming.lock()) incoming->listenerConnection(std::move(socket));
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
  s.upkeep = session::ListenerUpkeep::make(std::move(upkeepDeps), std::move(hooks));
  s.upkeep->startListening();

  // Slot: recovery of unfinished received files (file transfer subsystem).
  // Slot: agent launcher start and its private-channel wiring.

  s.permissions->refresh(false);
  s.availability->start();
  s.systemWatch->start();
  publishMacStatus();

  // Slots: agent recovery triggers (new phones, wake, network changes),
  // the activity presenter with its stop action, the updater's stop action
  // and the HUD presenter.
  lifecycle().notice("Host started");
}

CompositionRoot::~CompositionRoot() = default;

session::HostSessionManager& CompositionRoot::session() { return *s_->session; }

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
  app::MacStatusReport report;
  report.screenRecording = s.permissions->screenRecordingGranted();
  report.accessibility = s.permissions->accessibilityGranted();
  report.screenLocked = locked;
  report.onBattery = s.systemWatch->onBattery();
  report.goingToSleep = s.systemWatch->goingToSleep();
  report.mainDisplayAsleep = s.availability->displayIsAsleep();
  if (s.launchAtLogin->state() == app::LaunchAtLoginModel::State::on)
    report.openAtLogin = protocol::MacStatusPayload::Login::on;
  else if (s.launchAtLogin->state() == app::LaunchAtLoginModel::State::off)
    report.openAtLogin = protocol::MacStatusPayload::Login::off;
  s.session->publishStatus(app::makeMacStatusPayload(report));
}

void CompositionRoot::hostWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  auto& s = *s_;
  lifecycle().notice("Host terminating");
  // Slot: the lid-closed session ends through the power helper.
  // Slot: the agent supervisor stops its launcher.
  s.idle->ended = true;
  s.idle->sessionReasons.clear();
  s.idle->endTask();
  // Nothing is flushed: stores write as they change. The listener closes so
  // that no phone is admitted while the process ends.
  s.upkeep.reset();
  s.pathMonitor.cancel();
  // Phones hear the end now rather than from a reset connection.
  for (auto& link : s.remoteAccess->allLiveLinks()) platform::spawnTask(s.executor, link->close());
}

}  // namespace host
