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
  s.pairing = wirePairing({s.executor, s.timers, test.pairingCodeLifetime, bringMainWindowForward});
  s.account = wireAccount({s.executor, s.timers, s.defaults, test});
  s.remoteAccess = s.account->remoteAccess();
  s.review = wireReviewWindow({s.timers});
  session::HostSessionManager::Dependencies deps{
      s.executor, s.timers, s.trustedDevices, s.pairing.authority, [] { return security::LocalIdentity::load(); },
      s.account->authority(), s.review.window, s.remoteAccess, {}, {}};
  deps.screenLocked = s.probes.screenIsLocked();
  auto& services = deps.services;
  s.activity = wireActivity({s.executor, s.timers, services});
  s.files = wireFiles({s.executor, s.fileWorker->executor(), s.timers, s.defaults, std::move(chooser), services});
  // Remote input and lock-screen sign-in, over the portal in a Wayland session.
  if (platform::wayland::currentDesktopSessionKind() == platform::wayland::DesktopSessionKind::wayland)
    s.portal = wirePortal({s.executor, s.timers, s.permissions, ended, publish});
  s.remoteInput = wireRemoteInput({s.executor, s.timers, s.portal ? s.portal->input.get() : nullptr, s.trustedDevices,
                                   services, s.activity, s.files.profiles, s.systemState.systemWatch, s.session,
                                   s.systemState.availability, ended});
  auto& input = s.remoteInput;
  s.lockScreen = wireLockScreen({s.executor, s.timers, s.sessionLock, *input.signInKeyboard, *input.locker,
                                 s.remoteAccess, s.probes, test.relockWait, services, input.desktopInput, s.portal,
                                 input.input, s.permissions, s.lidSession});
  s.video = wireVideo({s.executor, s.timers, s.worker.executor(), s.portal ? s.portal->desktop.get() : nullptr,
                       services, s.files.fileLinks, s.session, input.input, s.remoteAccess, s.systemState.availability});
  s.agent = wireAgent({s.executor, s.timers, services});
  s.anywhere = wireAnywhere({s.executor, test.trustAnchor, services, s.review.window, s.listener.incoming, ended});
  s.session = session::HostSessionManager::make(std::move(deps));
  auto& session = *s.session;
  auto& anywhere = *s.anywhere.coordinator;

  // What follows the session manager.
  attachAnywhere({anywhere, s.session, s.executor});
  attachReviewWindow({*s.review.window, s.session});
  s.inputHost = attachRemoteInput({session, s.session, input.input, s.lockScreen, s.remoteAccess, s.trustedDevices,
                                   s.lidSession, s.agent, ended});
  s.workspace = wireWorkspace({s.executor, input.desktopInput.get(), input.pushes.get(), s.session, ended});
  s.lidSession = wireLidSession({s.helperService, s.powerHelper, s.defaults, s.timers, s.executor, s.probes});
  s.permissions = wirePermissions(
      {s.executor, s.portal ? s.portal->checks.get() : nullptr, s.permissionChecks, s.worker.executor()});
  wireAgentControl({*s.agent, *s.permissions, session, input.input.get(), s.permissions, s.session, s.activity,
                    s.idleHold.idle, ended});
  s.launchAtLogin = wireLaunchAtLogin({s.loginItem, s.defaults, s.executor});
  s.idleHold = makeIdleAssertion({s.displayIdle, s.timers, s.executor});
  s.accountPath = attachAccount({s.executor, test, *s.agent, input.input.get(), anywhere, s.interfaces,
                                 s.trustedDevices, s.session, s.account, ended});
  s.liveActivity = wireLiveActivity({s.executor, s.timers, *s.account, s.activity, session, input.input.get(),
                                     input.profileOnly.get(), test});
  wireIdleAssertion({session, s.executor, s.session, s.idleHold.idle, streamingPhones_});
  s.systemState = wireSystemState({s.executor, s.timers, s.inhibitor, s.notifications, s.probes, publish, s.session,
                                   s.video, s.agent, s.anywhere.coordinator, s.updates, s.liveActivity, ended});
  s.windowState = wireWindowState({s.executor, s.timers, *s.trustedDevices, *s.pairing.coordinator,
                                   *s.pairing.requests, *s.systemState.availability, s.files.profiles.get(),
                                   *s.permissions, *s.launchAtLogin, *s.systemState.systemWatch, s.defaults,
                                   s.cachedInterfaces, s.session, s.account, s.anywhere.coordinator, s.agent,
                                   s.displayPower, s.discovery});
  auto& ui = s.windowState.ui;
  s.uiPath = followWindowSources({s.executor, s.interfaces, session, s.files.profiles.get(), s.agent.get(), ui});
  s.pairingWatches = followPairing({*s.pairing.coordinator, *s.pairing.requests, ui});
  s.anywhereWatches = followAnywhere({anywhere, s.executor, ui, s.session, ended});
  s.launchAtLogin->onChange = publish;
  noteUnwatchedSystem({s.notifications});

  // Starting.
  s.listener = wireListener({s.executor, s.timers, test, session, s.listeners, *s.discovery, s.cachedInterfaces,
                             s.pathTap, s.session, s.systemState.availability, s.lidSession, s.video, s.remoteAccess,
                             s.lockScreen, s.anywhere.coordinator, input.desktopInput, ended});
  attachVideo({s.executor, s.timers, s.video, s.session, s.anywhere.coordinator, s.listener.upkeep, ended});
  startListening(
      {*s.trustedDevices, *s.files.profiles, *s.account, *s.listener.upkeep, anywhere, session, *s.agent});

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
  s.systemState.systemWatch->start();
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
// remote input, which outlive it as its streamers and input read them, and
// what stands on remote input before it; pairing last. Each step's result
// ends whole, its pieces in the reverse of their order in it. What the
// steps stand on (the buses, the defaults, the network monitor, the
// workers) goes after all of them, with the services.
void CompositionRoot::end() {
  auto& s = *s_;
  s.fileWorker.reset();
  s.liveActivity.reset();
  s.hud.reset();
  s.activityPresenter.reset();
  s.updates.reset();
  endWhole(s.pairingWatches);
  s.accountPath.reset();
  s.uiPath.reset();
  endWhole(s.windowState);
  s.displayPower.reset();
  s.lidSession.reset();
  endWhole(s.systemState);
  endWhole(s.idleHold);
  s.launchAtLogin.reset();
  s.permissions.reset();
  endWhole(s.listener);
  s.account.reset();
  s.agent.reset();
  endWhole(s.files);
  s.activity.reset();
  s.session.reset();
  endWhole(s.anywhereWatches);
  endWhole(s.anywhere);
  s.video.reset();
  s.workspace.reset();
  s.lockScreen.reset();
  s.inputHost.reset();
  endWhole(s.remoteInput);
  s.portal.reset();
  s.remoteAccess.reset();
  endWhole(s.review);
  endWhole(s.pairing);
  s_.reset();
}

review::ReviewPairingScene CompositionRoot::reviewPairingScene() {
  return reviewScene({s_->review.window, s_->account, s_->session, s_->executor});
}

void CompositionRoot::waitForAgentEnd() {
  if (s_ && s_->agent) s_->agent->waitForEnd();
}

session::HostSessionManager& CompositionRoot::session() { return *s_->session; }
pairing::PairingCoordinator& CompositionRoot::pairingCode() { return *s_->pairing.coordinator; }

app::StateAdapter& CompositionRoot::stateAdapter() { return *s_->windowState.ui; }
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
  if (s.windowState.ui) s.windowState.ui->appBecameActive();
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
  auto& idle = *s.idleHold.idle;
  const bool locked = s.systemState.systemWatch->screenLocked();
  if (locked != idle.locked) {
    idle.locked = locked;
    idle.update();
  }
  if (terminated_) return;
  // The adapter builds the report and the session sends it when it changed.
  s.windowState.ui->rebuild();
}

void CompositionRoot::hostWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  auto& s = *s_;
  lifecycle().notice("Host terminating");
  if (s.remoteInput.desktopInput) s.remoteInput.desktopInput->releaseHeldKeys();
  if (s.portal && s.portal->input) s.portal->input->releaseHeldKeys();
  // The helper's answer is awaited, within the client's time limit.
  s.lidSession->stopAtQuit();
  s.agent->stop();
  auto& idle = *s.idleHold.idle;
  idle.ended = true;
  idle.sessionReasons.clear();
  idle.endTask();
  // Nothing is flushed: stores write as they change. The listener closes so
  // that no phone is admitted while the process ends.
  s.listener.upkeep.reset();
  s.pathMonitor.cancel();
  s.uiPath->cancel();
  s.accountPath->cancel();
  s.account->hostWillTerminate();
  // Phones hear the end now rather than from a reset connection.
  for (auto& link : s.remoteAccess->allLiveLinks()) platform::spawnTask(s.executor, link->close());
}

}  // namespace host
