// Remote input, the desktop portal and lock-screen sign-in in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

namespace {

// What asking the portal for a session reaches: the desktop the session goes
// to, the opener, and the permissions and the status refreshed once it
// answered.
struct PortalAsk {
  Later<platform::wayland::PortalDesktop>& portal;
  Later<platform::wayland::PortalSessionOpener>& opener;
  const Later<app::PermissionsViewModel>& permissions;
  const bool& ended;
  std::function<void()> publish;
};

void portalAnswered(const PortalAsk& ask, platform::wayland::PortalSessionOpener::Outcome outcome,
                    const platform::wayland::MemoryRestoreTokenStore& tokens) {
  platform::wayland::KeychainRestoreTokenStore keychain(
      security::KeychainStore::standard(platform::wayland::KeychainRestoreTokenStore::service));
  tokens.applyTo(keychain);
  if (ask.ended) return;
  if (!outcome) {
    lifecycle().notice("The desktop portal gave no session (%{public}s): no screen, and remote input is refused",
                       platform::wayland::describe(outcome.error()));
    // A session the portal ended is of no more use.
    if (ask.portal->attached() && ask.portal->sessionClosed()) ask.portal->attach(nullptr);
  } else {
    ask.portal->attach(std::move(*outcome));
    const auto notes = ask.portal->notes();
    if (platform::wayland::grantsInput(ask.portal->devices()))
      lifecycle().notice("Screen and input through the desktop portal");
    else
      lifecycle().notice("Screen only through the desktop portal, remote input is refused: %{public}s",
                         notes.input.value_or("").c_str());
    if (notes.screen) lifecycle().notice("%{public}s", notes.screen->c_str());
  }
  if (ask.permissions) ask.permissions->refresh(true);
  ask.publish();
}

// Asks the portal for a session unless one is in force or being asked for.
void askPortal(const std::shared_ptr<const PortalAsk>& ask) {
  if (ask->ended || !ask->opener || ask->opener->opening()) return;
  // A session in force is not asked for twice.
  if (ask->portal->attached() && !ask->portal->sessionClosed()) return;
  platform::wayland::KeychainRestoreTokenStore keychain(
      security::KeychainStore::standard(platform::wayland::KeychainRestoreTokenStore::service));
  lifecycle().notice("Asking the desktop portal for the screen and input");
  ask->opener->open(keychain.load(), [ask](platform::wayland::PortalSessionOpener::Outcome outcome,
                                           const platform::wayland::MemoryRestoreTokenStore& tokens) {
    portalAnswered(*ask, std::move(outcome), tokens);
  });
}

// Once a second, whether the session in force is still there: the portal
// ends it (the owner revoked it, the desktop went), its name loses its
// owner, or it stops answering. Then capture ends (the phones hear that it
// stopped), the rows read not allowed, and their buttons ask again.
boost::asio::awaitable<void> watchPortal(platform::Timers& timers, std::shared_ptr<const PortalAsk> ask) {
  for (;;) {
    const auto slept = co_await timers.sleepFor(std::chrono::seconds(1));
    if (slept != platform::SleepResult::elapsed || ask->ended || !ask->portal) co_return;
    if (!ask->portal->attached() || !ask->portal->sessionClosed()) continue;
    lifecycle().notice("The desktop portal's session ended: no screen, and remote input is refused");
    ask->portal->capture().endAll("The desktop portal's session ended.");
    ask->portal->attach(nullptr);
    if (ask->permissions) ask->permissions->refresh(false);
    ask->publish();
  }
}

}  // namespace

void wirePortal(Executor executor, Timers& timers, const Later<app::PermissionsViewModel>& permissions,
                const bool& ended, std::function<void()> publish,
                std::optional<platform::wayland::PortalPermissionChecks>& portalChecks,
                Later<platform::dbus::LogindPowerControl>& portalPower, Later<platform::wayland::PortalDesktop>& portal,
                Later<PortalDesktopInput>& portalInput, Later<platform::wayland::PortalSessionOpener>& portalOpener) {
  auto ask = std::make_shared<const PortalAsk>(PortalAsk{portal, portalOpener, permissions, ended, std::move(publish)});
  portalChecks.emplace(
      [&portal]() -> platform::wayland::PortalPermissionChecks::Grant {
        if (!portal || portal->sessionClosed()) return {};
        return {true, platform::wayland::grantsInput(portal->devices()), portal->notes()};
      },
      [ask] { askPortal(ask); });
  portalPower = std::make_unique<platform::dbus::LogindPowerControl>();
  portal = std::make_unique<platform::wayland::PortalDesktop>([&portalPower](input::PowerAction action) {
    if (portalPower) portalPower->request(action);
  });
  portalInput = std::make_unique<PortalDesktopInput>(executor, timers.clock(), *portal);
  portalOpener =
      std::make_unique<platform::wayland::PortalSessionOpener>(executor, platform::wayland::PortalSession::Options{});
  askPortal(ask);
  platform::spawnTask(executor, watchPortal(timers, ask));
}

void wireRemoteInput(Executor executor, Timers& timers, const Later<PortalDesktopInput>& portalInput,
                     const Shared<agent::AgentActivityMonitor>& activity, const Later<app::SystemStateWatch>& systemWatch,
                     const Shared<session::HostSessionManager>& session, const bool& ended,
                     const Later<files::PeerProfileStore>& profiles,
                     const Later<app::SystemAvailabilityKeeper>& availability,
                     const Shared<KeychainSessionTrustStore>& trustedDevices, session::SessionServices& services,
                     Later<X11DesktopInput>& desktopInput, Shared<session::RemoteInputPath>& input,
                     Shared<DesktopPushes>& pushes, Shared<ProfileOnlySession>& profileOnly,
                     Later<app::SignInKeyboard>& signInKeyboard, Later<session::LockerKeyboardProbe>& locker) {
  platform::x11input::X11InputError error{};
  // A Wayland session's input is the portal's, opened before.
  if (!portalInput) desktopInput = X11DesktopInput::open(executor, timers.clock(), &error);
  if (desktopInput || portalInput) {
    session::InputDependencies inputDeps{executor, timers,
                                         desktopInput ? desktopInput->desktop() : portalInput->desktop(),
                                         std::make_shared<session::MonitorActivitySource>(activity),
                                         [&systemWatch] { return systemWatch && systemWatch->screenLocked(); }};
    input = std::make_shared<session::RemoteInputPath>(std::move(inputDeps));
    if (auto* clipboard = desktopInput ? desktopInput->clipboard() : nullptr) {
      // Local copies go to the phones; the manager keeps relayed links out.
      clipboard->onTextChanged = [&session, &ended](const std::string& text) {
        if (session && !ended) session->broadcastClipboard(text, app::clipboardSyncEnabled());
      };
    }
    services.input = input;
    // The host's own windows are not among the applications a phone sees.
    pushes = std::make_shared<DesktopPushes>(
        desktopInput ? &desktopInput->applications() : &portalInput->applications(),
        platform::BundleSettings::main().text("CFBundleName").value_or("MacTavrin"));
    services.pushes = pushes;
    input->applyProfile = [&profiles](const protocol::PeerProfilePayload& payload, const protocol::Uuid& device,
                                      platform::WallClock::time_point now) { profiles->apply(payload, device, now); };
    signInKeyboard = std::make_unique<session::InjectedSignInKeyboard>(
        desktopInput ? desktopInput->keyboard() : portalInput->keyboard(),
        [&availability] { return availability && availability->displayIsAsleep(); });
    if (desktopInput) {
      if (auto probe = platform::lockscreenx11::X11LockerKeyboardProbe::open(std::nullopt)) locker = std::move(probe);
    }
  } else {
    lifecycle().notice("No X display for input (%{public}s): remote input is refused",
                       platform::x11input::describe(error));
    // Names and pictures still arrive.
    auto profilesOnly = std::make_shared<ProfileOnlySession>(trustedDevices, *profiles, timers.clock());
    profilesOnly->onAgentMessage = [&session, &ended](const protocol::Bytes& json, const protocol::Uuid& device,
                                                      const protocol::Uuid& connection) {
      if (session && !ended) session->forwardAgentMessage(json, device, connection);
    };
    profileOnly = profilesOnly;
    services.input = std::move(profilesOnly);
  }
  if (!signInKeyboard) signInKeyboard = std::make_unique<NoSignInKeyboard>();
  if (!locker) locker = std::make_unique<NoLockerProbe>();
}

Shared<LockScreenSignInService> wireLockScreen(
    Executor executor, Timers& timers, app::SessionLockState& sessionLock, app::SignInKeyboard& keyboard,
    session::LockerKeyboardProbe& locker, Shared<session::RemoteAccessEnforcement> remoteAccess,
    const Later<X11DesktopInput>& desktopInput, const Later<PortalDesktopInput>& portalInput,
    const Later<app::PermissionsViewModel>& permissions, app::SystemProbes& probes,
    std::optional<std::chrono::seconds> relockWait, const Later<app::LidSessionController>& lidSession,
    const Shared<session::RemoteInputPath>& input, session::SessionServices& services) {
  LockScreenSignInService::Facts facts;
  // Nothing can be typed without the input display.
  facts.inputPermitted = [&desktopInput, &portalInput, &permissions] {
    return (desktopInput || portalInput) && permissions && permissions->accessibilityGranted();
  };
  // The X server knows the owner's last input apart from ours; without it
  // the login session's idle hint is all there is.
  facts.localIdleSeconds = [&desktopInput, &probes] {
    return desktopInput ? desktopInput->localIdleSeconds() : probes.hidIdleSeconds();
  };
  if (relockWait) facts.relockWait = *relockWait;
  facts.evaluateLidSession = [&lidSession](std::string_view reason) {
    if (lidSession) lidSession->evaluate(reason);
  };
  facts.lastRemoteInputApplied = [&input]() -> std::optional<platform::WallClock::time_point> {
    if (!input) return std::nullopt;
    return input->effects().lastRemoteInputApplied();
  };
  auto lockScreen = std::make_shared<LockScreenSignInService>(executor, timers, sessionLock, keyboard, locker,
                                                              std::move(remoteAccess), std::move(facts));
  services.lockScreen = lockScreen;
  return lockScreen;
}

Shared<SessionInputPathHost> attachRemoteInput(session::HostSessionManager& session,
                                               const Shared<session::HostSessionManager>& sessionHolder,
                                               const Shared<session::RemoteInputPath>& input,
                                               const Shared<LockScreenSignInService>& lockScreen,
                                               const Shared<session::RemoteAccessEnforcement>& remoteAccess,
                                               const Shared<KeychainSessionTrustStore>& trustedDevices,
                                               const Later<app::LidSessionController>& lidSession,
                                               const Later<HostAgent>& agent, const bool& ended) {
  Shared<SessionInputPathHost> inputHost;
  if (input) {
    inputHost = std::make_shared<SessionInputPathHost>(sessionHolder, remoteAccess, trustedDevices);
    input->attach(inputHost);
  }
  lockScreen->attach(sessionHolder);
  // The relock after a lock-screen sign-in follows the phone's control link
  // and the screen's lock.
  auto signIn = lockScreen;
  // Both also re-evaluate the lid-closed session.
  session.onPhoneLeft = [&lidSession, signIn](const protocol::Uuid& device) {
    signIn->relock().scheduleRelock(device);
    if (lidSession) lidSession->evaluate("phone left");
  };
  session.onPhoneConnected = [&lidSession, &agent, &ended, signIn](const protocol::Uuid& device) {
    signIn->relock().cancelPendingRelock(device);
    if (lidSession) lidSession->evaluate("phone connected");
    if (agent && !ended) agent->retry(agent::AgentSupervisor::RetryReason::iPhoneConnected);
  };
  session.onScreenLocked = [signIn] { signIn->relock().screenDidLock(); };
  return inputHost;
}

Later<platform::x11input::X11WorkspaceWatch> wireWorkspace(Executor executor, X11DesktopInput* desktopInput,
                                                           DesktopPushes* pushes,
                                                           const Shared<session::HostSessionManager>& session,
                                                           const bool& ended) {
  if (!desktopInput) return nullptr;
  auto workspace = platform::x11input::X11WorkspaceWatch::open(executor, [&session, &ended] {
    if (session && !ended) session->publishRunningApplications();
  });
  if (workspace && pushes) pushes->followChanges();
  return workspace;
}

}  // namespace host
