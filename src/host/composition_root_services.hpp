#pragma once
// What the composition root holds, in the order it is built and ended in,
// for the files that wire each subsystem into it. Host thread only.
#include "host/composition_root.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <string>

#include "anywhere/local_network_info.hpp"
#include "app/availability_keeper.hpp"
#include "app/display_idle_assertion.hpp"
#include "app/launch_at_login.hpp"
#include "app/lid_closed_session.hpp"
#include "app/permissions_model.hpp"
#include "app/state_adapter.hpp"
#include "host/account_services.hpp"
#include "host/agent_services.hpp"
#include "platform/linux/x11_input/x11_desktop_input.hpp"
#include "session/desktop_pushes.hpp"
#include "session/keychain_trust_store.hpp"
#include "session/no_discovery.hpp"
#include "host/files_services.hpp"
#include "host/input_services.hpp"
#include "host/pairing_services.hpp"
#include "platform/linux/wayland/portal_input.hpp"
#include "host/session_state_sources.hpp"
#include "host/listener_services.hpp"
#include "host/system_services.hpp"
#include "host/window_state_services.hpp"
#include "host/anywhere_services.hpp"
#include "host/video_services.hpp"
#include "files/file_links.hpp"
#include "files/peer_profile_store.hpp"
#include "pairing/host_pairing_authority.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "platform/linux/avahi/avahi_discovery.hpp"
#include "platform/linux/lock_screen_x11/x11_display_power.hpp"
#include "platform/linux/netlink/netlink_path_monitor.hpp"
#include "platform/linux/netlink/system_interface_list.hpp"
#include "platform/linux/system_dbus/helper_service.hpp"
#include "platform/linux/system_dbus/power_helper_client.hpp"
#include "platform/linux/system_dbus/session_lock_state.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"
#include "platform/linux/wayland/desktop_session.hpp"
#include "platform/linux/x11/display_idle_assertion.hpp"
#include "platform/linux/x11_input/x11_workspace_watch.hpp"
#include "host/update_services.hpp"
#include <nlohmann/json.hpp>
#include "platform/log.hpp"
#include "platform/timers.hpp"
#include "platform/user_defaults.hpp"
#include "security/trusted_device_store.hpp"
#include "host/live_activity_services.hpp"
#include "session/host_session_manager.hpp"
#include "session/incoming_connections.hpp"
#include "session/lan_listener.hpp"
#include "session/listener_upkeep.hpp"
#include "session/lock_screen_typing.hpp"
#include "session/remote_input_path.hpp"
#include "review/review_pairing_window.hpp"

namespace host {

namespace asio = boost::asio;

struct CompositionRoot::Services {
  Services(platform::HostRuntime& runtime, const TestSettings& test)
      : runtime(runtime),
        executor(runtime.executor()),
        discovery(test.loopbackPort ? std::unique_ptr<session::ServiceDiscovery>(std::make_unique<session::NoDiscovery>())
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

  // What the steps stand on, opened here before any step runs and ended
  // after all that the steps built (CompositionRoot::end).
  platform::HostRuntime& runtime;
  platform::Executor executor;
  platform::SystemTimers timers;
  // Runs blocking probes off the host thread.
  platform::HostRuntime worker{"host-worker"};
  std::shared_ptr<KeychainSessionTrustStore> trustedDevices =
      std::make_shared<KeychainSessionTrustStore>(security::TrustedDeviceStore::system());
  platform::system_dbus::LogindSessionLockState sessionLock{platform::system_dbus::BusAddresses{}};
  // The listener's advertising and sockets, and the network they follow.
  std::unique_ptr<session::ServiceDiscovery> discovery;
  session::AsioListenerFactory listeners;
  platform::netlink::SystemInterfaceList interfaces;
  // What connections are classified against: read once, dropped on each
  // change the path monitor hears of.
  anywhere::CachedInterfaceList cachedInterfaces{interfaces};
  platform::netlink::NetlinkPathMonitor pathMonitor;
  // The path reports also reach the agent's recovery.
  NetworkPathTap pathTap{pathMonitor};
  platform::system_dbus::X11PermissionChecks permissionChecks;
  platform::UserDefaults defaults{platform::UserDefaults::standardFile()};
  app::AutostartLoginItem loginItem = app::AutostartLoginItem::standard();
  platform::x11::DisplayIdleAssertion displayIdle;
  platform::system_dbus::SystemBusProbes probes{platform::system_dbus::BusAddresses{}};
  platform::system_dbus::SystemBusWatch notifications{platform::system_dbus::BusAddresses{}};
  platform::system_dbus::LogindIdleInhibitor inhibitor;
  platform::system_dbus::SystemdHelperService helperService;
  platform::system_dbus::PowerHelperClient powerHelper;
  // The main display's power state; none without an X display.
  std::unique_ptr<platform::lockscreenx11::X11DisplayPower> displayPower =
      platform::lockscreenx11::X11DisplayPower::open(std::nullopt);
  // Writes received files and reads sent ones; it ends first, before the
  // defaults and timers its transfers use.
  std::unique_ptr<platform::HostRuntime> fileWorker = std::make_unique<platform::HostRuntime>("file-io");

  // What the steps built, each step's pieces together, in the order of the
  // steps.
  std::unique_ptr<pairing::PairingCoordinator> coordinator;
  std::unique_ptr<pairing::PairingRequestCenter> requests;
  std::shared_ptr<pairing::HostPairingAuthority> pairingAuthority;
  // The account subsystem: remote access before the session manager, the
  // account environment over the agent's channels.
  std::unique_ptr<HostAccount> account;
  std::shared_ptr<session::RemoteAccessEnforcement> remoteAccess;
  // The store-review pairing window; it outlives the session manager.
  std::shared_ptr<review::ReviewPairingWindow> reviewWindow;
  // Every phone's agent task, which the session manager feeds and the
  // input gate reads.
  std::shared_ptr<agent::AgentActivityMonitor> activity;
  // File links and the phones' names and pictures.
  std::shared_ptr<files::FileLinks> fileLinks;
  std::unique_ptr<files::PeerProfileStore> profiles;
  // In a Wayland session: the desktop behind capture and input, which gets
  // the portal's session once the owner allowed it.
  std::shared_ptr<HostPortal> portal;
  // Remote input (none without an X display) and lock-screen sign-in; they
  // outlive the session manager that holds them.
  std::unique_ptr<X11DesktopInput> desktopInput;
  std::shared_ptr<session::RemoteInputPath> input;
  std::shared_ptr<DesktopPushes> pushes;
  // Stands in for the input path on a host without an input display.
  std::shared_ptr<ProfileOnlySession> profileOnly;
  std::unique_ptr<app::SignInKeyboard> signInKeyboard;
  std::unique_ptr<session::LockerKeyboardProbe> locker;
  std::shared_ptr<LockScreenSignInService> lockScreen;
  // Screen streaming, none without an X display; it outlives the session
  // manager whose streamers read it.
  std::unique_ptr<HostVideo> video;
  // The agent's supervisor, private channel and authorizations file.
  std::unique_ptr<HostAgent> agent;
  // Anywhere Access: the coordinator and the session's view of it.
  std::shared_ptr<anywhere::HostAnywhere> anywhere;
  std::shared_ptr<HostAnywhereAccess> anywhereAccess;
  std::shared_ptr<session::HostSessionManager> session;
  std::shared_ptr<SessionInputPathHost> inputHost;
  // Applications starting, quitting or coming forward reach the phones.
  std::unique_ptr<platform::x11input::X11WorkspaceWatch> workspace;
  // Awake with the lid closed while phones need the machine, through the
  // power helper; only with the owner's "lidSessionEnabled".
  std::unique_ptr<app::LidSessionController> lidSession;
  std::unique_ptr<app::PermissionsViewModel> permissions;
  std::unique_ptr<app::LaunchAtLoginModel> launchAtLogin;
  std::unique_ptr<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>> idleBackend;
  std::unique_ptr<app::IdleAssertion> idle;
  // The account's view of the network: the sign-in screens and the session check.
  std::unique_ptr<platform::netlink::NetlinkPathMonitor> accountPath;
  std::unique_ptr<HostLiveActivity> liveActivity;
  std::unique_ptr<app::SystemAvailabilityKeeper> availability;
  std::unique_ptr<app::SystemStateWatch> systemWatch;
  // What the window shows and phones hear, rebuilt from all of the above.
  std::unique_ptr<SessionStateSources> uiSources;
  std::unique_ptr<app::StateAdapter> ui;
  // The window's own view of the network, apart from the listener's.
  std::unique_ptr<platform::netlink::NetlinkPathMonitor> uiPath;
  pairing::Published<std::optional<pairing::PairingCoordinator::Outcome>>::Subscription outcomeWatch;
  pairing::Published<std::optional<std::string>>::Subscription codeWatch;
  pairing::Published<std::optional<pairing::PairingCoordinator::Time>>::Subscription expiryWatch;
  pairing::Published<std::optional<pairing::PairingRequestCenter::Phase>>::Subscription requestWatch;
  pairing::Published<anywhere::HostAnywhere::Status>::Subscription anywhereStatusWatch;
  pairing::Published<anywhere::AnywherePreferenceRead>::Subscription anywherePreferenceWatch;
  pairing::Published<std::optional<anywhere::HostAnywhere::Linking>>::Subscription anywhereLinkingWatch;
  pairing::Published<std::optional<std::string>>::Subscription anywhereErrorWatch;
  // The listener and its upkeep.
  std::shared_ptr<session::IncomingConnections> incoming;
  std::shared_ptr<session::ListenerUpkeep> upkeep;
  // The updater, over the defaults and timers above.
  std::unique_ptr<HostUpdates> updates;
  // The task HUD and the control frames, once the window attaches them.
  std::shared_ptr<presentation::ActivityPresenter> activityPresenter;
  std::shared_ptr<presentation::MacHUDPresenter> hud;
};

// The wiring steps, in the order the root calls them. Each takes what it
// reads from the others as its arguments: a const reference to a holder
// (`const std::unique_ptr<T>&` and the like) is a piece read when it is
// needed, which may be built after the step or gone at the end; a
// non-const holder is one the step builds; what a step alone builds is its
// result. `ended` is the root's flag that the application is ending.




}  // namespace host
