#include "host/composition_root.hpp"

#include "host/composition_root_services.hpp"

namespace host {

namespace {

// A whole number of seconds from 1 to `most`; none otherwise.
std::optional<std::chrono::seconds> secondsSetting(const char* name, int most) {
  auto text = platform::processEnvironment(name);
  if (!text) return std::nullopt;
  int seconds = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (error != std::errc() || end != text->data() + text->size() || seconds < 1 || seconds > most) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

const platform::Logger& lifecycle() {
  static const platform::Logger logger = platform::makeLogger("lifecycle");
  return logger;
}

asio::awaitable<void> refreshReviewStatus(std::weak_ptr<session::HostSessionManager> weak) {
  auto session = weak.lock();
  if (!session) co_return;
  auto refreshing = session->refreshReviewWindow();
  co_await std::move(refreshing);
}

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

CompositionRoot::CompositionRoot(platform::HostRuntime& runtime, TestSettings test, files::MakeFileChooser chooser)
    : test_(test), s_(std::make_unique<Services>(runtime, test)) {
  auto& s = *s_;
  const bool& ended = terminated_;
  const auto publish = [this] { publishMacStatus(); };
  s.worker.start();
  s.fileWorker->start();

  // The session manager over the trusted phones, pairing and the
  // remote-access gate, and what it is given.
  auto pairing = wirePairing({s.executor, s.timers, test.pairingCodeLifetime, bringMainWindowForward});
  s.coordinator = std::move(pairing.coordinator);
  s.requests = std::move(pairing.requests);
  s.pairingAuthority = std::move(pairing.authority);
  s.account = wireAccount({s.executor, s.timers, s.defaults, test});
  s.remoteAccess = s.account->remoteAccess();
  s.reviewWindow = wireReviewWindow(s.timers);
  session::HostSessionManager::Dependencies deps{
      s.executor, s.timers, s.trustedDevices, s.pairingAuthority, [] { return security::LocalIdentity::load(); },
      s.account->authority(), s.reviewWindow, s.remoteAccess, {}, {}};
  deps.screenLocked = s.probes.screenIsLocked();
  auto& services = deps.services;
  s.activity = wireActivity({s.executor, s.timers, services});
  auto files = wireFiles({s.executor, s.fileWorker->executor(), s.timers, s.defaults, std::move(chooser), services});
  s.fileLinks = std::move(files.fileLinks);
  s.profiles = std::move(files.profiles);
  // Remote input and lock-screen sign-in, over the portal in a Wayland session.
  if (platform::wayland::currentDesktopSessionKind() == platform::wayland::DesktopSessionKind::wayland)
    s.portal = wirePortal({s.executor, s.timers, s.permissions, ended, publish});
  auto remoteInput = wireRemoteInput({s.executor, s.timers, s.portal ? s.portal->input.get() : nullptr,
                                      s.trustedDevices, services,
                                      s.activity, s.profiles, s.systemWatch, s.session, s.availability, ended});
  s.desktopInput = std::move(remoteInput.desktopInput);
  s.input = std::move(remoteInput.input);
  s.pushes = std::move(remoteInput.pushes);
  s.profileOnly = std::move(remoteInput.profileOnly);
  s.signInKeyboard = std::move(remoteInput.signInKeyboard);
  s.locker = std::move(remoteInput.locker);
  s.lockScreen = wireLockScreen({s.executor, s.timers, s.sessionLock, *s.signInKeyboard, *s.locker, s.remoteAccess,
                                 s.probes, test.relockWait, services, s.desktopInput, s.portal, s.input,
                                 s.permissions, s.lidSession});
  s.video = wireVideo({s.executor, s.timers, s.worker.executor(), s.portal ? s.portal->desktop.get() : nullptr,
                       services, s.fileLinks, s.session, s.input, s.remoteAccess, s.availability});
  s.agent = wireAgent({s.executor, s.timers, services});
  auto anywhere = wireAnywhere({s.executor, test.trustAnchor, services, s.reviewWindow, s.incoming, ended});
  s.anywhere = std::move(anywhere.anywhere);
  s.anywhereAccess = std::move(anywhere.access);
  s.session = session::HostSessionManager::make(std::move(deps));
  auto& session = *s.session;

  // What follows the session manager.
  attachAnywhere({*s.anywhere, s.session, s.executor});
  attachReviewWindow({*s.reviewWindow, s.session});
  s.inputHost = attachRemoteInput({session, s.session, s.input, s.lockScreen, s.remoteAccess, s.trustedDevices,
                                   s.lidSession, s.agent, ended});
  s.workspace = wireWorkspace({s.executor, s.desktopInput.get(), s.pushes.get(), s.session, ended});
  s.lidSession = wireLidSession({s.helperService, s.powerHelper, s.defaults, s.timers, s.executor, s.probes});
  s.permissions = wirePermissions(
      {s.executor, s.portal ? s.portal->checks.get() : nullptr, s.permissionChecks, s.worker.executor()});
  wireAgentControl({*s.agent, *s.permissions, session, s.input.get(), s.permissions, s.session, s.activity, s.idle,
                    ended});
  s.launchAtLogin = wireLaunchAtLogin({s.loginItem, s.defaults, s.executor});
  auto idleHold = makeIdleAssertion({s.displayIdle, s.timers, s.executor});
  s.idleBackend = std::move(idleHold.backend);
  s.idle = std::move(idleHold.idle);
  s.accountPath = attachAccount({s.executor, test, *s.agent, s.input.get(), *s.anywhere, s.interfaces,
                                 s.trustedDevices, s.session, s.account, ended});
  s.liveActivity = wireLiveActivity({s.executor, s.timers, *s.account, s.activity, session, s.input.get(),
                                     s.profileOnly.get(), test});
  wireIdleAssertion({session, s.executor, s.session, s.idle, streamingPhones_});
  auto systemState = wireSystemState({s.executor, s.timers, s.inhibitor, s.notifications, s.probes, publish, s.session,
                                      s.video, s.agent, s.anywhere, s.updates, s.liveActivity, ended});
  s.availability = std::move(systemState.availability);
  s.systemWatch = std::move(systemState.systemWatch);
  auto windowState = wireWindowState({s.executor, s.timers, *s.trustedDevices, *s.coordinator, *s.requests,
                                      *s.availability, s.profiles.get(), *s.permissions, *s.launchAtLogin,
                                      *s.systemWatch, s.defaults, s.cachedInterfaces, s.session, s.account, s.anywhere,
                                      s.agent, s.displayPower, s.discovery});
  s.uiSources = std::move(windowState.uiSources);
  s.ui = std::move(windowState.ui);
  s.uiPath = followWindowSources({s.executor, s.interfaces, session, s.profiles.get(), s.agent.get(), s.ui});
  auto pairingWatches = followPairing({*s.coordinator, *s.requests, s.ui});
  s.outcomeWatch = std::move(pairingWatches.outcome);
  s.codeWatch = std::move(pairingWatches.code);
  s.expiryWatch = std::move(pairingWatches.expiry);
  s.requestWatch = std::move(pairingWatches.request);
  auto anywhereWatches = followAnywhere({*s.anywhere, s.executor, s.ui, s.session, ended});
  s.anywhereStatusWatch = std::move(anywhereWatches.status);
  s.anywherePreferenceWatch = std::move(anywhereWatches.preference);
  s.anywhereLinkingWatch = std::move(anywhereWatches.linking);
  s.anywhereErrorWatch = std::move(anywhereWatches.error);
  s.launchAtLogin->onChange = publish;
  noteUnwatchedSystem(s.notifications);

  // Starting.
  auto listener = wireListener({s.executor, s.timers, test, session, s.listeners, *s.discovery, s.cachedInterfaces,
                                 s.pathTap, s.session, s.availability, s.lidSession, s.video, s.remoteAccess,
                                 s.lockScreen, s.anywhere, s.desktopInput, ended});
  s.incoming = std::move(listener.incoming);
  s.upkeep = std::move(listener.upkeep);
  attachVideo({s.executor, s.timers, s.video, s.session, s.anywhere, s.upkeep, ended});
  startListening({*s.trustedDevices, *s.profiles, *s.account, *s.upkeep, *s.anywhere, session, *s.agent});

  // Unfinished received files a crash left behind; the task runs by itself.
  (void)files::recoverStaging(s.defaults, files::downloadsFolder, files::stagingRecoveryDelay,
                              s.fileWorker->executor(), s.timers);
  s.agent->start();
  s.updates = wireUpdates({s.executor, s.timers, s.defaults, test,
                           [this] {
                             hostWillTerminate();
                             if (s_->agent) s_->agent->waitForEnd();
                           },
                           s.activity, s.agent});
  s.pathTap.onPath = [this](const anywhere::NetworkPath& path) {
    if (path.satisfied && s_->agent && !terminated_) s_->agent->retry(agent::AgentSupervisor::RetryReason::networkChanged);
  };

  s.permissions->refresh(false);
  s.systemWatch->start();
  publishMacStatus();
  lifecycle().notice("Host started");
}


updates::MacUpdater* CompositionRoot::updater() { return s_->updates ? &s_->updates->updater() : nullptr; }

CompositionRoot::~CompositionRoot() {
  waitForAgentEnd();
  end();
}

// The one place the host's pieces end, in this order: the file worker
// first, before the defaults and timers its transfers use; the window's
// task surfaces, the updater and the Live Activity before the monitor and
// the account their tasks read; then the window's sources and the system's
// watches; the lid session and the idle hold; the permissions and the
// listener; the account before the agent whose channels it speaks over;
// the profiles and files; the session manager before Anywhere, video and
// remote input, which outlive it as its streamers and input read them;
// pairing last. What the steps stand on (the buses, the defaults, the
// network monitor, the workers) goes after all of them, with the services.
void CompositionRoot::end() {
  auto& s = *s_;
  s.fileWorker.reset();
  s.liveActivity.reset();
  s.hud.reset();
  s.activityPresenter.reset();
  s.updates.reset();
  s.requestWatch.cancel();
  s.expiryWatch.cancel();
  s.codeWatch.cancel();
  s.outcomeWatch.cancel();
  s.accountPath.reset();
  s.uiPath.reset();
  s.ui.reset();
  s.uiSources.reset();
  s.displayPower.reset();
  s.lidSession.reset();
  s.systemWatch.reset();
  s.availability.reset();
  s.idle.reset();
  s.idleBackend.reset();
  s.launchAtLogin.reset();
  s.permissions.reset();
  s.upkeep.reset();
  s.incoming.reset();
  s.account.reset();
  s.agent.reset();
  s.profiles.reset();
  s.fileLinks.reset();
  s.activity.reset();
  s.session.reset();
  s.anywhereErrorWatch.cancel();
  s.anywhereLinkingWatch.cancel();
  s.anywherePreferenceWatch.cancel();
  s.anywhereStatusWatch.cancel();
  s.anywhereAccess.reset();
  s.anywhere.reset();
  s.video.reset();
  s.pushes.reset();
  s.workspace.reset();
  s.lockScreen.reset();
  s.locker.reset();
  s.signInKeyboard.reset();
  s.profileOnly.reset();
  s.input.reset();
  s.inputHost.reset();
  s.portal.reset();
  s.desktopInput.reset();
  s.remoteAccess.reset();
  s.reviewWindow.reset();
  s.pairingAuthority.reset();
  s.requests.reset();
  s.coordinator.reset();
  s_.reset();
}

review::ReviewPairingScene CompositionRoot::reviewPairingScene() {
  return reviewScene({s_->reviewWindow, s_->account, s_->session, s_->executor});
}

void CompositionRoot::waitForAgentEnd() {
  if (s_ && s_->agent) s_->agent->waitForEnd();
}

session::HostSessionManager& CompositionRoot::session() { return *s_->session; }
pairing::PairingCoordinator& CompositionRoot::pairingCode() { return *s_->coordinator; }

app::StateAdapter& CompositionRoot::stateAdapter() { return *s_->ui; }
billing::BillingEnvironment* CompositionRoot::billing() { return s_->account ? s_->account->billing() : nullptr; }
std::function<bool(const std::string&)> CompositionRoot::urlOpener() {
  return s_->account ? s_->account->urlOpener() : std::function<bool(const std::string&)>();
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
  if (s.portal && s.portal->input) s.portal->input->releaseHeldKeys();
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
