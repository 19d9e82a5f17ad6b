// The machine's sleep, wake, lock, power, lid and permissions in the composition root.
#include "host/system_services.hpp"

#include <boost/asio/post.hpp>

#include "anywhere/host_anywhere.hpp"
#include "app/availability_keeper.hpp"
#include "app/display_idle_assertion.hpp"
#include "app/launch_at_login.hpp"
#include "app/lid_closed_session.hpp"
#include "app/permissions_model.hpp"
#include "app/screen_recording_probe.hpp"
#include "app/system_probes.hpp"
#include "host/agent_services.hpp"
#include "host/live_activity_services.hpp"
#include "host/update_services.hpp"
#include "host/video_services.hpp"
#include "platform/linux/system_dbus/helper_service.hpp"
#include "platform/linux/system_dbus/power_helper_client.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"
#include "platform/linux/wayland/desktop_session.hpp"
#include "platform/linux/x11/display_idle_assertion.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"
#include "session/host_session_manager.hpp"

namespace host {

namespace asio = boost::asio;

namespace {

// A permission answer known at start, as the screen-recording probe gives it.
asio::awaitable<std::optional<bool>> fixedProbeAnswer(bool allowed) { co_return allowed; }

}  // namespace

// The probe reference binds to the probes object itself and not to the needs struct, which may be
// gone once this returns. The external display is looked up at each call, so the controller hears
// of displays plugged in later.
Later<app::LidSessionController> wireLidSession(const LidSessionNeeds& needs) {
  return std::make_unique<app::LidSessionController>(
      needs.helperService, needs.powerHelper, needs.defaults, needs.timers, needs.executor,
      [&probes = needs.probes] { return probes.externalDisplayOnline(); });
}

// Chooses between two sets of checks. A non-null portal wins, and then permissionChecks and worker
// go unused. The portal's screen answer is read each time the callback runs and is wrapped in an
// awaitable only because the model expects one.
Later<app::PermissionsViewModel> wirePermissions(const PermissionsNeeds& needs) {
  // Permissions; the probe runs this program again with the probe argument.
  if (auto* portalChecks = needs.portalChecks) {
    // The portal's answer stands for both rows.
    return std::make_unique<app::PermissionsViewModel>(
        needs.executor, *portalChecks,
        [portalChecks] { return fixedProbeAnswer(portalChecks->screenCaptureAllowed()); });
  }
  // The worker executor is copied into the callback, since needs does not have to last as long as
  // the model.
  return std::make_unique<app::PermissionsViewModel>(
      needs.executor, needs.permissionChecks, [worker = needs.worker] { return app::ScreenRecordingProbe::current(worker); });
}

Later<app::LaunchAtLoginModel> wireLaunchAtLogin(const LaunchAtLoginNeeds& needs) {
  auto launchAtLogin = std::make_unique<app::LaunchAtLoginModel>(needs.loginItem, needs.defaults, needs.executor);
  // Refreshed before it is handed over, so no caller meets the model ahead of its first refresh.
  launchAtLogin->refresh();
  return launchAtLogin;
}

IdleHold makeIdleAssertion(const IdleHoldNeeds& needs) {
  IdleHold built;
  auto& [backend, idle] = built;
  // The backend comes first because the assertion is built on it. IdleHold declares the two in the
  // same order, so the assertion is destroyed before the backend it uses.
  backend = std::make_unique<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>>(needs.displayIdle);
  idle = std::make_unique<app::IdleAssertion>(*backend, app::IdleAssertion::uptimeSeconds(needs.timers.clock()),
                                              app::IdleAssertion::afterUptimeDelay(needs.executor, needs.timers));
  return built;
}

// Turns the session manager's video presence into reasons for keeping the display awake. The
// observer keeps references to the root's holders and to its phone record, so those must outlive
// both the observer and any work it has posted.
void wireIdleAssertion(const IdleAssertionNeeds& needs) {
  // Phones whose video streams keep the display awake; the session manager
  // announces before it changes, so the new value is read afterwards.
  needs.session.observe([executor = needs.executor, &sessionHolder = needs.sessionHolder, &idle = needs.idle,
                         &streamingPhones = needs.streamingPhones](session::HostSessionManager::Property property) {
    if (property != session::HostSessionManager::Property::peerVideo) return;
    asio::post(executor, [&sessionHolder, &idle, &streamingPhones] {
      std::set<protocol::Uuid> streaming;
      for (const auto& [device, presence] : sessionHolder->peerVideo())
        if (presence == video::VideoPresence::streaming) streaming.insert(device);
      // An announcement need not change the set. If phone A streams and phone B moves between two
      // presences that are not streaming, the set is {A} before and after, and the assertion is
      // left alone.
      if (streaming == streamingPhones) return;
      streamingPhones = streaming;
      auto& assertion = *idle;
      // The record above is already updated at this point, so it keeps following the phones after
      // the assertion has ended, while the assertion itself is no longer touched.
      if (assertion.ended) return;
      // Only the video reasons are replaced; reasons of other kinds in the same set stay. When the
      // set goes from {A} to {B}, A's reason is erased and B's inserted before the single update,
      // so the assertion is not updated in between with no video reason at all.
      std::erase_if(assertion.sessionReasons,
                    [](const app::IdleAssertion::Reason& r) { return r.kind == app::IdleAssertion::Reason::Kind::video; });
      for (const auto& device : streaming) assertion.sessionReasons.insert(app::IdleAssertion::Reason::video(device));
      assertion.update();
    });
  });
}

// Connects the two system watchers to the rest of the host. The callbacks hold references to the
// root's holders, because a piece may be built after this step or be gone at the end, so most
// calls test the holder first and several also test ended.
SystemState wireSystemState(const SystemStateNeeds& needs) {
  auto executor = needs.executor;
  auto& session = needs.session;
  auto& video = needs.video;
  auto& agent = needs.agent;
  auto& anywhere = needs.anywhere;
  auto& updates = needs.updates;
  auto& liveActivity = needs.liveActivity;
  auto& ended = needs.ended;
  const auto& publish = needs.publish;
  // The root holds them and tells the session manager what changed.
  auto availability = std::make_unique<app::SystemAvailabilityKeeper>(executor, needs.inhibitor, needs.notifications);
  auto systemWatch = std::make_unique<app::SystemStateWatch>(executor, needs.timers, needs.probes, needs.notifications);
  // The watch calls back only while it lives.
  systemWatch->onUpdate = [systemWatch = systemWatch.get(), &session, publish] {
    // The lock notice reaches the session manager (and a pending relock)
    // only when the lock state changed.
    if (systemWatch->screenLocked() != session->screenLocked()) session->screenLockChanged(systemWatch->screenLocked());
    // Sent on every update of the watch, not only when the lock state changed.
    publish();
  };
  // The video pieces exist before their display events do: attachVideo fills events in a later
  // step, so both are tested.
  availability->onDisplaySleep = [&video, publish] {
    if (video && video->events) video->events->displaysDidSleep();
    publish();
  };
  // Passes a wake on to each subsystem that exists. Agent, Anywhere, updater and Live Activity are
  // skipped once the application is ending, as a retry then would restart work that is being shut
  // down.
  availability->onWake = [&agent, &video, &anywhere, &updates, &liveActivity, &ended, publish] {
    if (agent && !ended) agent->retry(agent::AgentSupervisor::RetryReason::macWoke);
    if (video && video->events) video->events->systemDidWake();
    // Without displays no display events tell Anywhere of the wake.
    else if (anywhere && !ended) anywhere->networkChanged(std::nullopt, true);
    if (updates && !ended) updates->updater().notifyReturn(updates::MacUpdater::Return::wake);
    if (liveActivity && !ended) liveActivity->systemDidWake();
    publish();
  };
  // Moving the holders does not move the objects they own, so the raw watch pointer captured in
  // onUpdate stays valid.
  return {std::move(availability), std::move(systemWatch)};
}

// Each source is tested by itself, so a machine with neither bus nor X display logs three notices.
// Nothing but the log is affected.
void noteUnwatchedSystem(const platform::system_dbus::SystemBusWatch& notifications) {
  if (!notifications.watchingSystemBus())
    lifecycle().notice("The system bus is unavailable: no sleep, wake, lock or power notices");
  if (!notifications.watchingSessionBus())
    lifecycle().notice("The session bus is unavailable: no screensaver notices");
  if (!notifications.watchingDisplays()) lifecycle().notice("No X display: display sleep is not followed");
}

}  // namespace host
