/*
 * Carries a pairing request from prompt to answer, moving the gate's pending phone and the
 * published phase together. A flow calls requestPairing, which on admission shows the prompt and
 * starts its timer, and then awaits answer, which parks a Waiter until accept, decline, withdraw
 * or the timeout resumes it. A refusal also runs the flow's stored EndAttempt with the reason.
 * After an accept the phase shows the code, and it ends when the coordinator's code goes away.
 */
#include "pairing/pairing_request_center.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace asio = boost::asio;

namespace pairing {

// One suspended answer(for:), resumed at most once.
struct PairingRequestCenter::Waiter {
  std::move_only_function<void(bool)> resume;
  asio::cancellation_slot slot;

  void complete(bool answer) {
    // Emptying resume before the call makes a second complete, such as a cancellation arriving
    // after the answer, do nothing.
    auto resumeNow = std::exchange(resume, nullptr);
    if (!resumeNow) return;
    if (slot.is_connected()) slot.clear();
    resumeNow(answer);
  }
};

PairingRequestCenter::PairingRequestCenter(PairingCoordinator& coordinator, platform::Executor hostExecutor,
                                           platform::Timers& timers, std::function<void()> bringMainWindowForward,
                                           PairingRequestGate::Limits limits)
    : coordinator_(coordinator),
      hostExecutor_(std::move(hostExecutor)),
      timers_(timers),
      bringMainWindowForward_(std::move(bringMainWindowForward)),
      gate_(limits) {
  codeWatch_ = coordinator_.activeCode().subscribe([this](const std::optional<std::string>& code) { codeChanged(code); });
}

PairingRequestCenter::~PairingRequestCenter() {
  cancelPromptTimer();
  // Expires the prompt timer's weak pointer, which it tests before it reads any member after its
  // sleep.
  alive_.reset();
  auto waiters = std::exchange(answerWaiters_, {});
  for (auto& [device, list] : waiters) {
    for (auto& waiter : list) waiter->complete(false);
  }
}

bool PairingRequestCenter::isAsking(const protocol::Uuid& device) const {
  const auto& current = phase_.value();
  return current && current->kind == Phase::Kind::asking && current->id() == device;
}

PairingRequestGate::Decision PairingRequestCenter::requestPairing(const protocol::Uuid& device, std::string deviceName,
                                                                  std::string deviceModel, EndAttempt endAttempt) {
  using Decision = PairingRequestGate::Decision;
  // Tested before the gate, so a request during a lockout uses up none of the allowed prompts.
  if (coordinator_.isLockoutRunning()) return Decision::coolingDown;
  const auto decision =
      gate_.admit(device, coordinator_.clock().continuousNow(), coordinator_.activeCode().value().has_value());
  switch (decision) {
    case Decision::ask:
      endAttempt_[device] = std::move(endAttempt);
      phase_.set(Phase::asking(Request{device, std::move(deviceName), std::move(deviceModel)}));
      startPromptTimer(device);
      if (bringMainWindowForward_) bringMainWindowForward_();
      break;
    case Decision::alreadyAsking:
      // The earlier flow's callback is dropped uncalled; its answer still comes.
      endAttempt_[device] = std::move(endAttempt);
      break;
    default:
      break;
  }
  return decision;
}

asio::awaitable<bool> PairingRequestCenter::answer(protocol::Uuid device) {
  // Without a prompt for this phone there is nothing to wait for: the gate and the code on show
  // decide at once, which also covers an accept or refusal that came before this call.
  if (!isAsking(device)) co_return mayPairWithoutAsking(device);
  auto wait = waitForAnswer(device);
  co_return co_await std::move(wait);
}

asio::awaitable<bool> PairingRequestCenter::waitForAnswer(protocol::Uuid device) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [this, device](auto handler) {
        auto waiter = std::make_shared<Waiter>();
        auto handlerExecutor = asio::get_associated_executor(handler, hostExecutor_);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          waiter->slot = slot;
          // Only posts, because complete clears this slot and would otherwise destroy the handler
          // while it runs. The weak pointer lets a waiter that was already answered and dropped go
          // away.
          slot.assign([weak = std::weak_ptr<Waiter>(waiter), executor = hostExecutor_](asio::cancellation_type) {
            asio::post(executor, [weak] {
              if (auto w = weak.lock()) w->complete(false);
            });
          });
        }
        // Posting keeps a flow from resuming inside accept or endAsking, before they have finished
        // their changes.
        waiter->resume = [handler = std::move(handler), handlerExecutor](bool value) mutable {
          asio::post(handlerExecutor, [handler = std::move(handler), value]() mutable { std::move(handler)(value); });
        };
        addWaiter(device, std::move(waiter));
      },
      asio::use_awaitable);
}

void PairingRequestCenter::addWaiter(const protocol::Uuid& device, std::shared_ptr<Waiter> waiter) {
  answerWaiters_[device].push_back(std::move(waiter));
}

void PairingRequestCenter::resumeWaiters(const protocol::Uuid& device, bool answer) {
  auto it = answerWaiters_.find(device);
  if (it == answerWaiters_.end()) return;
  // Taken out first, so each waiter is resumed exactly once.
  auto list = std::move(it->second);
  answerWaiters_.erase(it);
  for (auto& waiter : list) waiter->complete(answer);
}

bool PairingRequestCenter::mayPairWithoutAsking(const protocol::Uuid& device) const {
  if (gate_.isApproved(device)) return true;
  // A code shown without a request is open to any phone. Once phone A is approved, B gets false
  // here while A passes by the line above.
  return coordinator_.activeCode().value().has_value() && !gate_.approved && !gate_.pending;
}

void PairingRequestCenter::startPromptTimer(const protocol::Uuid& device) {
  cancelPromptTimer();
  // cancelPromptTimer has just raised the generation, so the new timer gets a number that no
  // earlier timer holds.
  timeout_ = platform::spawnTask(hostExecutor_, promptTimer(alive_, timerGeneration_, device));
}

void PairingRequestCenter::cancelPromptTimer() {
  // A timer whose wake-up is already queued sees the generation move on.
  ++timerGeneration_;
  if (timeout_) timeout_.cancel();
  timeout_ = {};
}

asio::awaitable<void> PairingRequestCenter::promptTimer(std::weak_ptr<bool> alive, std::uint64_t generation,
                                                        protocol::Uuid device) {
  if (alive.expired() || generation != timerGeneration_) co_return;
  const auto result = co_await timers_.sleepForUptime(gate_.limits().promptTimeout);
  if (result == platform::SleepResult::cancelled || alive.expired()) co_return;
  if (generation != timerGeneration_) co_return;
  // endAsking cancels this very task through timeout_, so nothing after it may suspend.
  if (isAsking(device)) endAsking(device, PairingRejection::timedOut);
}

void PairingRequestCenter::accept() {
  const auto& current = phase_.value();
  if (!current || current->kind != Phase::Kind::asking) return;
  // Copied because current refers into phase_, which is replaced below while the request is still
  // needed.
  const Request request = current->request;
  cancelPromptTimer();
  // Approval, code and phase are in place before the waiters are told true, so a resumed flow
  // finds the state its answer stands for.
  gate_.approve(request.id);
  coordinator_.ensureCode();
  phase_.set(Phase::showingCode(request));
  resumeWaiters(request.id, true);
}

void PairingRequestCenter::decline() {
  const auto& current = phase_.value();
  if (!current || current->kind != Phase::Kind::asking) return;
  endAsking(current->id(), PairingRejection::declined);
}

void PairingRequestCenter::endAsking(const protocol::Uuid& deviceRef, PairingRejection rejection) {
  const protocol::Uuid device = deviceRef;  // the phase that holds it is about to go
  cancelPromptTimer();
  // Starts the cool-down for a declined and a timed-out request alike; withdraw skips it.
  gate_.refuse(device, coordinator_.clock().continuousNow());
  if (auto it = endAttempt_.find(device); it != endAttempt_.end()) {
    // Moved out and erased before the call, so the callback runs once and may change the map
    // without spoiling the iterator. It runs before the waiters get false, so the reason comes
    // ahead of the answer.
    auto endAttempt = std::move(it->second);
    endAttempt_.erase(it);
    if (endAttempt) endAttempt(rejection);
  }
  phase_.set(std::nullopt);
  resumeWaiters(device, false);
}

// Does nothing unless the prompt is about this phone, so an accepted phone keeps its code screen.
// The stored callback is dropped uncalled, and the prompt still counts towards the gate's window.
void PairingRequestCenter::withdraw(const protocol::Uuid& device) {
  if (!isAsking(device)) return;
  cancelPromptTimer();
  gate_.withdraw(device);
  endAttempt_.erase(device);
  phase_.set(std::nullopt);
  resumeWaiters(device, false);
}

// During asking this would remove the prompt but leave the gate pending and the waiters
// unanswered, hence the rule to call it only outside asking.
void PairingRequestCenter::dismiss() {
  coordinator_.dismissCode();
  phase_.set(std::nullopt);
}

void PairingRequestCenter::codeChanged(const std::optional<std::string>& code) {
  // A replaced code keeps the approval; only a code that goes away ends it. A prompt in the asking
  // phase stays up either way.
  if (code) return;
  gate_.approved.reset();
  const auto& current = phase_.value();
  if (current && current->kind == Phase::Kind::showingCode) phase_.set(std::nullopt);
}

}  // namespace pairing
