#include "session/relock.hpp"

#include <algorithm>

#include "platform/log.hpp"

namespace session {

RelockAfterSignIn::RelockAfterSignIn(platform::Executor executor, platform::Timers& timers,
                                     app::SessionLockState& session, RelockFacts& facts, std::chrono::seconds wait)
    : executor_(std::move(executor)),
      timers_(timers),
      session_(session),
      facts_(facts),
      wait_(wait),
      self_(std::make_shared<RelockAfterSignIn*>(this)) {}

RelockAfterSignIn::~RelockAfterSignIn() {
  cancelTask();
  self_.reset();
}

void RelockAfterSignIn::cancelTask() {
  if (signInUnlock_ && signInUnlock_->relock) {
    signInUnlock_->relock.cancel();
    signInUnlock_->relock = platform::TaskHandle();
  }
}

void RelockAfterSignIn::noteSignInUnlock(const protocol::Uuid& device, bool stillConnected) {
  cancelTask();
  signInUnlock_ = Record{device, {}, 0};
  if (!stillConnected) scheduleRelock(device);
}

void RelockAfterSignIn::scheduleRelock(const protocol::Uuid& device) {
  if (!signInUnlock_ || signInUnlock_->device != device) return;
  cancelTask();
  const auto generation = nextGeneration_++;
  signInUnlock_->generation = generation;
  auto body = run(self_, device, generation);
  auto task = platform::spawnTask(executor_, std::move(body));
  // The first round may already have run and ended the record.
  if (owns(device, generation)) signInUnlock_->relock = std::move(task);
}

void RelockAfterSignIn::cancelPendingRelock(const protocol::Uuid& device) {
  if (!signInUnlock_ || signInUnlock_->device != device) return;
  cancelTask();
  signInUnlock_->generation = 0;
}

void RelockAfterSignIn::screenDidLock() {
  cancelTask();
  signInUnlock_.reset();
}

std::optional<protocol::Uuid> RelockAfterSignIn::signedInDevice() const {
  if (!signInUnlock_) return std::nullopt;
  return signInUnlock_->device;
}

bool RelockAfterSignIn::relockPending() const {
  return signInUnlock_ && signInUnlock_->relock && !signInUnlock_->relock.isFinished();
}

bool RelockAfterSignIn::owns(const protocol::Uuid& device, std::uint64_t generation) const {
  return signInUnlock_ && signInUnlock_->device == device && signInUnlock_->generation == generation &&
         generation != 0;
}

boost::asio::awaitable<void> RelockAfterSignIn::run(std::weak_ptr<RelockAfterSignIn*> self, protocol::Uuid device,
                                                    std::uint64_t generation) {
  using namespace std::chrono;
  const auto& log = platform::Logger::security();
  std::optional<SignInRelock> record;

  for (;;) {
    auto checking = platform::isCancelled();
    const bool cancelled = co_await std::move(checking);
    if (cancelled) co_return;
    auto strong = self.lock();
    if (!strong) co_return;
    RelockAfterSignIn& me = **strong;
    if (!me.owns(device, generation)) co_return;

    const auto now = me.timers_.clock().wallNow();
    if (!record) record = SignInRelock{now, std::nullopt};
    const bool back = me.facts_.phoneIsBack(device);
    const bool locked = me.session_.screenLocked();
    const bool taskRunning = me.facts_.agentTaskRunning();
    const auto lastInput = me.facts_.lastRemoteInputApplied();

    if (back) {
      me.signInUnlock_->relock = platform::TaskHandle();
      me.signInUnlock_->generation = 0;
      co_return;
    }
    const auto elapsed = now - record->leftAt;
    const bool recentInput = lastInput && now - *lastInput < remoteInputHoldOff;

    enum class Step { pause, decide, decideAtLimit } step;
    if (elapsed < longestHoldOff) {
      if (taskRunning) {
        record->lastTaskSeen = now;
        step = Step::pause;
      } else {
        step = (recentInput || elapsed < me.wait_) ? Step::pause : Step::decide;
      }
    } else if (taskRunning || recentInput) {
      step = Step::decideAtLimit;
    } else {
      step = (recentInput || elapsed < me.wait_) ? Step::pause : Step::decide;
    }

    if (step == Step::pause) {
      platform::Timers& timers = me.timers_;
      strong.reset();
      auto pausing = timers.sleepFor(roundPause);
      const auto slept = co_await std::move(pausing);
      static_cast<void>(slept);  // a cancelled pause ends the next round
      continue;
    }

    Verdict verdict = Verdict::lock;
    if (locked) {
      verdict = Verdict::alreadyLocked;
    } else if (step == Step::decide) {
      auto latest = record->leftAt;
      if (record->lastTaskSeen) latest = std::max(latest, *record->lastTaskSeen);
      if (lastInput) latest = std::max(latest, *lastInput);
      const double sinceActivity = duration<double>(now - latest).count();
      const double idle = me.facts_.localIdleSeconds();
      if (sinceActivity > idle + duration<double>(localUseMargin).count()) verdict = Verdict::localUse;
    }

    me.signInUnlock_.reset();
    if (verdict != Verdict::lock) {
      log.notice("Not locking the Mac after the iPhone left: %{public}s",
                 verdict == Verdict::alreadyLocked ? "alreadyLocked" : "localUse");
      co_return;
    }
    log.notice("Locking the Mac: the iPhone that signed in left and didn't come back");
    app::SessionLockState& session = me.session_;
    platform::Timers& timers = me.timers_;
    strong.reset();
    // lockSessionAndConfirm logs an error when the screen does not lock.
    auto locking = app::lockSessionAndConfirm(session, timers);
    const bool lockedNow = co_await std::move(locking);
    static_cast<void>(lockedNow);
    co_return;
  }
}

}  // namespace session
