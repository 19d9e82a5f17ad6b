/*
 * Builds the pusher that serves the phones' Live Activities and connects it to what drives it.
 * wireLiveActivity calls make, which gathers the pusher's dependencies, restores it, then
 * subscribes it to activity changes and starts the watchdog loop. Tokens reach the pusher through
 * the input session that was given, and a device that is forgotten or loses access is dropped from
 * it. HostLiveActivity holds the pusher by shared pointer; the callbacks and the loop hold it
 * weakly and do nothing once it is gone.
 */
#include "host/live_activity_services.hpp"
#include "host/account_services.hpp"
#include "host/test_settings.hpp"
#include "host/profile_session.hpp"
#include "session/host_session_manager.hpp"
#include "session/remote_input_path.hpp"

#include "live_activity/control_plane.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "security/host_info.hpp"

namespace host {

namespace {

boost::asio::awaitable<void> watchdogLoop(platform::Timers& timers, std::weak_ptr<live_activity::LiveActivityPusher> weak,
                                          std::chrono::seconds period) {
  // The lock below lasts for one pass, so the loop does not keep the pusher alive while it sleeps.
  // A sleep that ends other than by elapsing also ends the loop.
  while (co_await timers.sleepFor(period) == platform::SleepResult::elapsed) {
    auto pusher = weak.lock();
    if (!pusher) co_return;
    pusher->watchdog();
  }
}

}  // namespace

std::unique_ptr<HostLiveActivity> HostLiveActivity::make(platform::Executor executor, platform::Timers& timers,
                                                         const platform::BundleSettings& bundle,
                                                         const std::optional<std::filesystem::path>& trustAnchor,
                                                         std::shared_ptr<agent::AgentActivityMonitor> monitor,
                                                         std::weak_ptr<agent::AgentGatewayAuthorizer> gateway,
                                                         std::chrono::seconds watchdog) {
  std::shared_ptr<platform::HttpsClient> https;
  if (trustAnchor) https = platform::curl::CurlHttpsClient::trustingOnly(*trustAnchor);
  else https = std::make_shared<platform::curl::CurlHttpsClient>();
  auto plane = live_activity::LiveActivityPushControlPlane::fromBundle(bundle, https, timers.clock());
  // Nothing is subscribed or spawned yet, so leaving here needs no undoing.
  if (!plane) return nullptr;

  std::unique_ptr<HostLiveActivity> self(new HostLiveActivity);
  live_activity::LiveActivityPusher::Dependencies deps;
  deps.service = std::make_shared<live_activity::LiveActivityPushControlPlane>(std::move(*plane));
  // The locked authorizer stays alive until the signing identity has arrived; with the gateway
  // gone the answer is nullopt.
  deps.identity = [gateway]() -> boost::asio::awaitable<std::optional<agent::AgentSigningIdentity>> {
    auto authorizer = gateway.lock();
    if (!authorizer) co_return std::nullopt;
    co_return co_await authorizer->signingIdentity();
  };
  // Reads the monitor afresh at each call; once the monitor is gone the result is an empty map.
  deps.activities = [weak = std::weak_ptr(monitor)] {
    live_activity::LiveActivityPusher::Activities out;
    if (auto m = weak.lock())
      for (const auto& [phone, entry] : m->entries()) out.emplace(phone, entry.activity);
    return out;
  };
  auto name = security::localizedHostName();
  deps.macName = name.empty() ? "Mac" : name;
  deps.executor = executor;
  deps.timers = &timers;
  if (auto file = live_activity::LiveActivityRegistrationFile::standard())
    deps.store = std::make_shared<live_activity::LiveActivityRegistrationFile>(std::move(*file));
  self->pusher_ = live_activity::LiveActivityPusher::make(std::move(deps));
  self->pusher_->restore();

  std::weak_ptr<live_activity::LiveActivityPusher> weak = self->pusher_;
  // The changed phone's id is dropped: the pusher gets a bare signal and can read the current
  // entries through deps.activities.
  self->watch_ = monitor->observe([weak](const protocol::Uuid&) {
    if (auto pusher = weak.lock()) pusher->activityChanged();
  });
  self->pusher_->activityChanged();  // as a subscription's first publication
  self->watchdog_ = platform::spawnTask(executor, watchdogLoop(timers, weak, watchdog));
  return self;
}

// Without help the loop would notice the missing pusher only at its next wake, up to a full period
// later.
HostLiveActivity::~HostLiveActivity() { watchdog_.cancel(); }

// The root's wiring of this subsystem.

std::unique_ptr<HostLiveActivity> wireLiveActivity(const LiveActivityNeeds& needs) {
  // These names bind by position, so the list must keep the member order of LiveActivityNeeds.
  auto& [executor, timers, account, activity, session, input, profileOnly, test] = needs;
  auto* environment = account.environment();
  auto liveActivity =
      HostLiveActivity::make(executor, timers, platform::BundleSettings::main(), test.trustAnchor, activity,
                             environment ? environment->gateway() : nullptr,
                             test.liveActivityWatchdog.value_or(std::chrono::seconds(30)));
  // With no pusher the token and device hooks below stay as they were.
  if (!liveActivity) return liveActivity;
  auto weak = liveActivity->weakPusher();
  auto follow = [weak](const protocol::Uuid& device, const protocol::LiveActivityTokenPayload& token) {
    if (auto pusher = weak.lock()) pusher->follow(token, device);
  };
  if (input) input->onLiveActivityToken = follow;
  if (profileOnly) profileOnly->onLiveActivityToken = follow;
  auto forget = [weak](const protocol::Uuid& device) {
    if (auto pusher = weak.lock()) pusher->forget(device);
  };
  session.onDeviceForgotten = forget;
  session.onDeviceAccessEnded = forget;
  return liveActivity;
}

}  // namespace host
