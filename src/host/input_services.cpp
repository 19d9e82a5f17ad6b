// Remote input, the desktop portal and lock-screen sign-in in the composition root.
#include "host/input_services.hpp"

#include "app/availability_keeper.hpp"
#include "app/lid_closed_session.hpp"
#include "app/permissions_model.hpp"
#include "app/system_probes.hpp"
#include "files/peer_profile_store.hpp"
#include "host/agent_services.hpp"
#include "platform/linux/x11_input/x11_desktop_input.hpp"
#include "session/desktop_pushes.hpp"
#include "session/keychain_trust_store.hpp"
#include "host/lock_screen_sign_in_service.hpp"
#include "platform/linux/wayland/portal_input.hpp"
#include "session/session_input_path_host.hpp"
#include "host/profile_session.hpp"
#include "platform/bundle_settings.hpp"
#include "platform/linux/lock_screen_x11/x11_locker_probe.hpp"
#include "platform/linux/x11_input/x11_workspace_watch.hpp"
#include "platform/linux/wayland/portal_desktop.hpp"
#include "platform/linux/wayland/portal_session_opener.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"
#include "session/agent_activity_source.hpp"
#include "session/host_session_manager.hpp"
#include "session/lock_screen_typing.hpp"
#include "session/remote_input_path.hpp"

namespace host {

namespace {

// What asking the portal for a session reaches: the desktop the session goes
// to, the opener, and the permissions and the status refreshed once it
// answered.
struct PortalAsk {
  std::weak_ptr<HostPortal> portal;
  const Later<app::PermissionsViewModel>& permissions;
  const bool& ended;
  std::function<void()> publish;
};

void portalAnswered(const PortalAsk& ask, platform::wayland::PortalSessionOpener::Outcome outcome,
                    const platform::wayland::MemoryRestoreTokenStore& tokens) {
  platform::wayland::KeychainRestoreTokenStore keychain(
      security::KeychainStore::standard(platform::wayland::KeychainRestoreTokenStore::service));
  tokens.applyTo(keychain);
  auto portal = ask.portal.lock();
  if (ask.ended || !portal) return;
  auto& desktop = *portal->desktop;
  if (!outcome) {
    lifecycle().notice("The desktop portal gave no session (%{public}s): no screen, and remote input is refused",
                       platform::wayland::describe(outcome.error()));
    // A session the portal ended is of no more use.
    if (desktop.attached() && desktop.sessionClosed()) desktop.attach(nullptr);
  } else {
    desktop.attach(std::move(*outcome));
    const auto notes = desktop.notes();
    if (platform::wayland::grantsInput(desktop.devices()))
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
  auto portal = ask->portal.lock();
  if (ask->ended || !portal || !portal->opener || portal->opener->opening()) return;
  // A session in force is not asked for twice.
  if (portal->desktop->attached() && !portal->desktop->sessionClosed()) return;
  platform::wayland::KeychainRestoreTokenStore keychain(
      security::KeychainStore::standard(platform::wayland::KeychainRestoreTokenStore::service));
  lifecycle().notice("Asking the desktop portal for the screen and input");
  portal->opener->open(keychain.load(), [ask](platform::wayland::PortalSessionOpener::Outcome outcome,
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
    if (slept != platform::SleepResult::elapsed || ask->ended) co_return;
    // Held only until the next sleep, so that the portal ends when the host does.
    auto portal = ask->portal.lock();
    if (!portal) co_return;
    auto& desktop = *portal->desktop;
    if (!desktop.attached() || !desktop.sessionClosed()) continue;
    lifecycle().notice("The desktop portal's session ended: no screen, and remote input is refused");
    desktop.capture().endAll("The desktop portal's session ended.");
    desktop.attach(nullptr);
    if (ask->permissions) ask->permissions->refresh(false);
    ask->publish();
  }
}

}  // namespace

Shared<HostPortal> wirePortal(const PortalNeeds& needs) {
  auto executor = needs.executor;
  auto built = std::make_shared<HostPortal>();
  const std::weak_ptr<HostPortal> weak = built;
  auto ask = std::make_shared<const PortalAsk>(PortalAsk{weak, needs.permissions, needs.ended, needs.publish});
  built->checks = std::make_unique<platform::wayland::PortalPermissionChecks>(
      [weak]() -> platform::wayland::PortalPermissionChecks::Grant {
        auto portal = weak.lock();
        if (!portal || !portal->desktop || portal->desktop->sessionClosed()) return {};
        auto& desktop = *portal->desktop;
        return {true, platform::wayland::grantsInput(desktop.devices()), desktop.notes()};
      },
      [ask] { askPortal(ask); });
  built->power = std::make_unique<platform::dbus::LogindPowerControl>();
  built->desktop = std::make_unique<platform::wayland::PortalDesktop>([weak](input::PowerAction action) {
    if (auto portal = weak.lock(); portal && portal->power) portal->power->request(action);
  });
  built->input = std::make_unique<PortalDesktopInput>(executor, needs.timers.clock(), *built->desktop);
  built->opener =
      std::make_unique<platform::wayland::PortalSessionOpener>(executor, platform::wayland::PortalSession::Options{});
  askPortal(ask);
  platform::spawnTask(executor, watchPortal(needs.timers, ask));
  return built;
}

RemoteInput wireRemoteInput(const RemoteInputNeeds& needs) {
  auto executor = needs.executor;
  auto& timers = needs.timers;
  auto* portalInput = needs.portalInput;
  auto& activity = needs.activity;
  auto& systemWatch = needs.systemWatch;
  auto& session = needs.session;
  auto& ended = needs.ended;
  auto& profiles = needs.profiles;
  auto& availability = needs.availability;
  auto& services = needs.services;
  RemoteInput built;
  auto& [desktopInput, input, pushes, profileOnly, signInKeyboard, locker] = built;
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
    auto profilesOnly = std::make_shared<ProfileOnlySession>(needs.trustedDevices, *profiles, timers.clock());
    profilesOnly->onAgentMessage = [&session, &ended](const protocol::Bytes& json, const protocol::Uuid& device,
                                                      const protocol::Uuid& connection) {
      if (session && !ended) session->forwardAgentMessage(json, device, connection);
    };
    profileOnly = profilesOnly;
    services.input = std::move(profilesOnly);
  }
  if (!signInKeyboard) signInKeyboard = std::make_unique<NoSignInKeyboard>();
  if (!locker) locker = std::make_unique<NoLockerProbe>();
  return built;
}

Shared<LockScreenSignInService> wireLockScreen(const LockScreenNeeds& needs) {
  LockScreenSignInService::Facts facts;
  // Nothing can be typed without the input display.
  facts.inputPermitted = [&desktopInput = needs.desktopInput, &portal = needs.portal, &permissions = needs.permissions] {
    return (desktopInput || (portal && portal->input)) && permissions && permissions->accessibilityGranted();
  };
  // The X server knows the owner's last input apart from ours; without it
  // the login session's idle hint is all there is.
  facts.localIdleSeconds = [&desktopInput = needs.desktopInput, &probes = needs.probes] {
    return desktopInput ? desktopInput->localIdleSeconds() : probes.hidIdleSeconds();
  };
  if (needs.relockWait) facts.relockWait = *needs.relockWait;
  facts.evaluateLidSession = [&lidSession = needs.lidSession](std::string_view reason) {
    if (lidSession) lidSession->evaluate(reason);
  };
  facts.lastRemoteInputApplied = [&input = needs.input]() -> std::optional<platform::WallClock::time_point> {
    if (!input) return std::nullopt;
    return input->effects().lastRemoteInputApplied();
  };
  auto lockScreen = std::make_shared<LockScreenSignInService>(needs.executor, needs.timers, needs.sessionLock,
                                                              needs.keyboard, needs.locker, needs.remoteAccess,
                                                              std::move(facts));
  needs.services.lockScreen = lockScreen;
  return lockScreen;
}

Shared<SessionInputPathHost> attachRemoteInput(const RemoteInputAttachNeeds& needs) {
  Shared<SessionInputPathHost> inputHost;
  if (needs.input) {
    inputHost = std::make_shared<SessionInputPathHost>(needs.sessionHolder, needs.remoteAccess, needs.trustedDevices);
    needs.input->attach(inputHost);
  }
  needs.lockScreen->attach(needs.sessionHolder);
  // The relock after a lock-screen sign-in follows the phone's control link
  // and the screen's lock.
  auto signIn = needs.lockScreen;
  // Both also re-evaluate the lid-closed session.
  needs.session.onPhoneLeft = [&lidSession = needs.lidSession, signIn](const protocol::Uuid& device) {
    signIn->relock().scheduleRelock(device);
    if (lidSession) lidSession->evaluate("phone left");
  };
  needs.session.onPhoneConnected = [&lidSession = needs.lidSession, &agent = needs.agent, &ended = needs.ended,
                                    signIn](const protocol::Uuid& device) {
    signIn->relock().cancelPendingRelock(device);
    if (lidSession) lidSession->evaluate("phone connected");
    if (agent && !ended) agent->retry(agent::AgentSupervisor::RetryReason::iPhoneConnected);
  };
  needs.session.onScreenLocked = [signIn] { signIn->relock().screenDidLock(); };
  return inputHost;
}

Later<platform::x11input::X11WorkspaceWatch> wireWorkspace(const WorkspaceNeeds& needs) {
  if (!needs.desktopInput) return nullptr;
  auto workspace =
      platform::x11input::X11WorkspaceWatch::open(needs.executor, [&session = needs.session, &ended = needs.ended] {
        if (session && !ended) session->publishRunningApplications();
      });
  if (workspace && needs.pushes) needs.pushes->followChanges();
  return workspace;
}

}  // namespace host
