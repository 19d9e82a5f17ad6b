// Remote input, the desktop portal and lock-screen sign-in in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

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

void CompositionRoot::wireWorkspace() {
  auto& s = *s_;
  if (s.desktopInput) {
    s.workspace = platform::x11input::X11WorkspaceWatch::open(s.executor, [this] {
      if (s_->session && !terminated_) s_->session->publishRunningApplications();
    });
    if (s.workspace && s.pushes) s.pushes->followChanges();
  }
}

}  // namespace host
