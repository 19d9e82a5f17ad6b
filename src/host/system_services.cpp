// The machine's sleep, wake, lock, power, lid and permissions in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

namespace {

// A permission answer known at start, as the screen-recording probe gives it.
asio::awaitable<std::optional<bool>> fixedProbeAnswer(bool allowed) { co_return allowed; }

}  // namespace

Later<app::LidSessionController> wireLidSession(platform::system_dbus::SystemdHelperService& helperService,
                                                platform::system_dbus::PowerHelperClient& powerHelper,
                                                platform::UserDefaults& defaults, Timers& timers, Executor executor,
                                                app::SystemProbes& probes) {
  return std::make_unique<app::LidSessionController>(helperService, powerHelper, defaults, timers, executor,
                                                     [&probes] { return probes.externalDisplayOnline(); });
}

Later<app::PermissionsViewModel> wirePermissions(Executor executor,
                                                 std::optional<platform::wayland::PortalPermissionChecks>& portalChecks,
                                                 platform::system_dbus::X11PermissionChecks& permissionChecks,
                                                 Executor worker) {
  // Permissions; the probe runs this program again with the probe argument.
  if (portalChecks) {
    // The portal's answer stands for both rows.
    return std::make_unique<app::PermissionsViewModel>(
        executor, *portalChecks, [&portalChecks] { return fixedProbeAnswer(portalChecks->screenCaptureAllowed()); });
  }
  return std::make_unique<app::PermissionsViewModel>(
      executor, permissionChecks, [worker] { return app::ScreenRecordingProbe::current(worker); });
}

Later<app::LaunchAtLoginModel> wireLaunchAtLogin(app::AutostartLoginItem& loginItem, platform::UserDefaults& defaults,
                                                 Executor executor) {
  auto launchAtLogin = std::make_unique<app::LaunchAtLoginModel>(loginItem, defaults, executor);
  launchAtLogin->refresh();
  return launchAtLogin;
}

void makeIdleAssertion(platform::x11::DisplayIdleAssertion& displayIdle, Timers& timers, Executor executor,
                       Later<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>>& backend,
                       Later<app::IdleAssertion>& idle) {
  backend = std::make_unique<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>>(displayIdle);
  idle = std::make_unique<app::IdleAssertion>(*backend, app::IdleAssertion::uptimeSeconds(timers.clock()),
                                              app::IdleAssertion::afterUptimeDelay(executor, timers));
}

void wireIdleAssertion(session::HostSessionManager& session, Executor executor,
                       const Shared<session::HostSessionManager>& sessionHolder, const Later<app::IdleAssertion>& idle,
                       std::set<protocol::Uuid>& streamingPhones) {
  // Phones whose video streams keep the display awake; the session manager
  // announces before it changes, so the new value is read afterwards.
  session.observe([executor, &sessionHolder, &idle, &streamingPhones](session::HostSessionManager::Property property) {
    if (property != session::HostSessionManager::Property::peerVideo) return;
    asio::post(executor, [&sessionHolder, &idle, &streamingPhones] {
      std::set<protocol::Uuid> streaming;
      for (const auto& [device, presence] : sessionHolder->peerVideo())
        if (presence == video::VideoPresence::streaming) streaming.insert(device);
      if (streaming == streamingPhones) return;
      streamingPhones = streaming;
      auto& assertion = *idle;
      if (assertion.ended) return;
      std::erase_if(assertion.sessionReasons,
                    [](const app::IdleAssertion::Reason& r) { return r.kind == app::IdleAssertion::Reason::Kind::video; });
      for (const auto& device : streaming) assertion.sessionReasons.insert(app::IdleAssertion::Reason::video(device));
      assertion.update();
    });
  });
}

void wireSystemState(Executor executor, Timers& timers, platform::system_dbus::LogindIdleInhibitor& inhibitor,
                     platform::system_dbus::SystemBusWatch& notifications, app::SystemProbes& probes,
                     const Shared<session::HostSessionManager>& session, const Later<HostVideo>& video,
                     const Later<HostAgent>& agent, const Shared<anywhere::HostAnywhere>& anywhere,
                     const Later<HostUpdates>& updates, const Later<HostLiveActivity>& liveActivity,
                     const bool& ended, std::function<void()> publish,
                     Later<app::SystemAvailabilityKeeper>& availability, Later<app::SystemStateWatch>& systemWatch) {
  // The root holds them and tells the session manager what changed.
  availability = std::make_unique<app::SystemAvailabilityKeeper>(executor, inhibitor, notifications);
  systemWatch = std::make_unique<app::SystemStateWatch>(executor, timers, probes, notifications);
  systemWatch->onUpdate = [&systemWatch, &session, publish] {
    // The lock notice reaches the session manager (and a pending relock)
    // only when the lock state changed.
    if (systemWatch->screenLocked() != session->screenLocked()) session->screenLockChanged(systemWatch->screenLocked());
    publish();
  };
  availability->onDisplaySleep = [&video, publish] {
    if (video && video->events) video->events->displaysDidSleep();
    publish();
  };
  availability->onWake = [&agent, &video, &anywhere, &updates, &liveActivity, &ended, publish] {
    if (agent && !ended) agent->retry(agent::AgentSupervisor::RetryReason::macWoke);
    if (video && video->events) video->events->systemDidWake();
    // Without displays no display events tell Anywhere of the wake.
    else if (anywhere && !ended) anywhere->networkChanged(std::nullopt, true);
    if (updates && !ended) updates->updater().notifyReturn(updates::MacUpdater::Return::wake);
    if (liveActivity && !ended) liveActivity->systemDidWake();
    publish();
  };
}

void noteUnwatchedSystem(const platform::system_dbus::SystemBusWatch& notifications) {
  if (!notifications.watchingSystemBus())
    lifecycle().notice("The system bus is unavailable: no sleep, wake, lock or power notices");
  if (!notifications.watchingSessionBus())
    lifecycle().notice("The session bus is unavailable: no screensaver notices");
  if (!notifications.watchingDisplays()) lifecycle().notice("No X display: display sleep is not followed");
}

}  // namespace host
