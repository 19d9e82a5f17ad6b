#include "app/lid_closed_session.hpp"

#include <boost/asio/post.hpp>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/power_helper_peer.hpp"
#include "platform/log.hpp"

namespace app {

const char* describe(LidSessionController::HelperState state) {
  switch (state) {
    case LidSessionController::HelperState::off: return "off";
    case LidSessionController::HelperState::needsApproval: return "needsApproval";
    case LidSessionController::HelperState::ready: return "ready";
    case LidSessionController::HelperState::failed: return "failed";
  }
  return "failed";
}

LidSessionController::LidSessionController(PowerHelperService& service, PowerHelperConnection& connection,
                                           platform::UserDefaults& defaults, platform::Timers& timers,
                                           platform::Executor executor, std::function<bool()> externalDisplayOnline)
    : service_(service), connection_(connection), defaults_(defaults), timers_(timers),
      executor_(std::move(executor)), externalDisplayOnline_(std::move(externalDisplayOnline)),
      self_(std::make_shared<LidSessionController*>(this)) {
  connection_.onInterrupted = [this] { onHost([](LidSessionController& self) { self.active_ = false; }); };
}

LidSessionController::~LidSessionController() {
  connection_.onInterrupted = nullptr;
  if (timer_) timer_.cancel();
}

// Runs `work` on the host thread if the controller still exists then.
template <typename F>
void LidSessionController::onHost(F&& work) {
  std::weak_ptr<LidSessionController*> weak = self_;
  boost::asio::post(executor_, [weak, work = std::forward<F>(work)]() mutable {
    if (auto self = weak.lock()) work(**self);
  });
}

void LidSessionController::start() {
  if (timer_) return;
  std::weak_ptr<LidSessionController*> weak = self_;
  timer_ = platform::spawnTask(
      executor_, [](std::weak_ptr<LidSessionController*> weak, platform::Timers& timers) -> boost::asio::awaitable<void> {
        for (;;) {
          if (co_await timers.sleepFor(renewalInterval) == platform::SleepResult::cancelled) co_return;
          auto self = weak.lock();
          if (!self) co_return;
          (*self)->evaluate("renewal");
        }
      }(weak, timers_));
  evaluate("launch");
}

void LidSessionController::evaluate(std::string_view reason) {
  if (quitting_) return;
  refreshRegistration();
  if (helperState_ != HelperState::ready) return;
  const auto now = timers_.clock().wallNow();
  const Demand wanted = demand ? demand() : Demand{};
  if (wanted.phonesConnected > 0) lastPhoneSeen_ = now;
  const bool recent = lastPhoneSeen_ && now - *lastPhoneSeen_ < recentPhoneWindow;
  const bool external = externalDisplayOnline_ && externalDisplayOnline_();
  const auto& log = platform::Logger::power();

  if (wanted.phonesConnected > 0 || wanted.taskRunning || wanted.signingIn || recent) {
    endedLeftover_ = true;
    std::weak_ptr<LidSessionController*> weak = self_;
    ++requestsInFlight_;
    connection_.requestSession(external, [weak, executor = executor_, reason = std::string(reason)](
                                             std::expected<PowerHelperReply, std::string> reply) {
      if (!reply)
        platform::Logger::power().error("Lid session: the helper didn't answer (%{public}s)", reply.error());
      boost::asio::post(executor, [weak, reply = std::move(reply), reason] {
        auto self = weak.lock();
        if (!self) return;
        --(*self)->requestsInFlight_;
        if (reply) (*self)->handleReply(*reply, reason);
      });
    });
    return;
  }
  if (active_) {
    log.notice("Lid session: no longer wanted; ending it");
    connection_.stopSession(external, [](auto) {});
  } else if (!endedLeftover_) {
    // A session a previous run may have left behind.
    connection_.stopSession(external, [](auto) {});
  }
  active_ = false;
  endedLeftover_ = true;
}

void LidSessionController::handleReply(const PowerHelperReply& reply, const std::string& reason) {
  // The session it may have started was ended at quit.
  if (quitting_) return;
  const bool wasActive = active_;
  active_ = reply.code == 0;
  if (active_ && wasActive) return;
  // A reply that is not a finite number in range is shown as 0.
  long seconds = 0;
  if (std::isfinite(reply.secondsLeft) && std::fabs(reply.secondsLeft) < 9.0e18)
    seconds = static_cast<long>(reply.secondsLeft);
  platform::Logger::power().notice("Lid session (%{public}s): %{public}s, %{public}ld s left", reason,
                                   PowerHelper::statusName(reply.code), seconds);
}

void LidSessionController::refreshRegistration() {
  const bool enabled = defaults_.boolean(enabledKey).value_or(false);
  if (enabled) {
    switch (service_.status()) {
      case HelperServiceStatus::enabled:
        helperState_ = HelperState::ready;
        break;
      case HelperServiceStatus::requiresApproval:
        helperState_ = HelperState::needsApproval;
        approvalCheck();
        break;
      case HelperServiceStatus::notRegistered:
      case HelperServiceStatus::notFound: {
        auto registered = service_.registerService();
        const auto after = service_.status();
        if (registered) {
          helperState_ = after == HelperServiceStatus::enabled ? HelperState::ready : HelperState::needsApproval;
        } else {
          helperState_ = after == HelperServiceStatus::requiresApproval ? HelperState::needsApproval : HelperState::failed;
          platform::Logger::power().notice("Lid session: helper registration %{public}s (%{public}s)",
                                           describe(helperState_), registered.error());
        }
        if (helperState_ == HelperState::needsApproval) approvalCheck();
        break;
      }
    }
    lastEnabled_ = true;
    return;
  }
  if (!lastEnabled_ || *lastEnabled_) {
    const auto status = service_.status();
    if (status == HelperServiceStatus::enabled) unregister(true);
    else if (status == HelperServiceStatus::requiresApproval) unregister(false);
  }
  helperState_ = HelperState::off;
  lastEnabled_ = false;
}

void LidSessionController::approvalCheck() {
  if (lastEnabled_ != false || openedLoginItems_) return;
  openedLoginItems_ = true;
  platform::Logger::power().notice("Lid session: the helper needs the person's approval in Login Items");
  service_.openApprovalSettings();
}

namespace {

// Runs its action at most once, whichever of two threads gets there first.
struct UnregisterOnce {
  std::mutex lock;
  std::function<void()> action;
  void run() {
    std::function<void()> taken;
    {
      std::lock_guard guard(lock);
      taken = std::exchange(action, nullptr);
    }
    if (taken) taken();
  }
};

}  // namespace

void LidSessionController::unregister(bool stopFirst) {
  active_ = false;
  auto unregisterService = [&service = service_] {
    service.unregisterService([](std::optional<std::string> error) {
      if (error) platform::Logger::power().notice("Lid session: helper unregistration (%{public}s)", *error);
    });
  };
  if (!stopFirst) {
    unregisterService();
    return;
  }
  auto once = std::make_shared<UnregisterOnce>();
  once->action = unregisterService;
  const bool external = externalDisplayOnline_ && externalDisplayOnline_();
  connection_.stopSession(external, [once](std::expected<void, std::string>) { once->run(); });
}

void LidSessionController::stopAtQuit() {
  quitting_ = true;
  if (helperState_ != HelperState::ready || (!active_ && requestsInFlight_ == 0)) return;
  const bool external = externalDisplayOnline_ && externalDisplayOnline_();
  if (auto stopped = connection_.stopSessionAndWait(external); !stopped)
    platform::Logger::power().error("Lid session: stop at quit failed (%{public}s)", stopped.error());
  active_ = false;
}

}  // namespace app
