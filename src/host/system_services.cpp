// The machine's sleep, wake, lock, power, lid and permissions in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

namespace {

// A permission answer known at start, as the screen-recording probe gives it.
asio::awaitable<std::optional<bool>> fixedProbeAnswer(bool allowed) { co_return allowed; }

}  // namespace

void CompositionRoot::wireLidSession() {
  auto& s = *s_;
  s.lidSession = std::make_unique<app::LidSessionController>(s.helperService, s.powerHelper, s.defaults, s.timers,
                                                             s.executor,
                                                             [this] { return s_->probes.externalDisplayOnline(); });
}

void CompositionRoot::wirePermissions() {
  auto& s = *s_;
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
}

void CompositionRoot::wireLaunchAtLogin() {
  auto& s = *s_;
  s.launchAtLogin = std::make_unique<app::LaunchAtLoginModel>(s.loginItem, s.defaults, s.executor);
  s.launchAtLogin->refresh();
}

void CompositionRoot::makeIdleAssertion() {
  auto& s = *s_;
  s.idleBackend = std::make_unique<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>>(s.displayIdle);
  s.idle = std::make_unique<app::IdleAssertion>(*s.idleBackend, app::IdleAssertion::uptimeSeconds(s.timers.clock()),
                                                app::IdleAssertion::afterUptimeDelay(s.executor, s.timers));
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

void CompositionRoot::wireSystemState() {
  auto& s = *s_;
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
}

void CompositionRoot::noteUnwatchedSystem() {
  auto& s = *s_;
  if (!s.notifications.watchingSystemBus())
    lifecycle().notice("The system bus is unavailable: no sleep, wake, lock or power notices");
  if (!s.notifications.watchingSessionBus())
    lifecycle().notice("The session bus is unavailable: no screensaver notices");
  if (!s.notifications.watchingDisplays()) lifecycle().notice("No X display: display sleep is not followed");
}

}  // namespace host
