#pragma once
// Locks the screen again when the phone that unlocked it leaves and does not
// come back, unless the agent or another phone is still working on the
// computer or somebody uses its own keyboard or mouse. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/lock_screen_effects.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/uuid.hpp"

namespace session {

// What the relock reads from the session manager on every round.
class RelockFacts {
 public:
  virtual ~RelockFacts() = default;
  // The phone has a control route and its remote access is allowed.
  virtual bool phoneIsBack(const protocol::Uuid& device) = 0;
  virtual bool agentTaskRunning() = 0;
  virtual std::optional<platform::WallClock::time_point> lastRemoteInputApplied() = 0;
  // Seconds since the last local input event; infinity when unknown.
  virtual double localIdleSeconds() = 0;
};

// The relock task's own state.
struct SignInRelock {
  platform::WallClock::time_point leftAt;
  std::optional<platform::WallClock::time_point> lastTaskSeen;
  bool operator==(const SignInRelock&) const = default;
};

class RelockAfterSignIn {
 public:
  static constexpr std::chrono::seconds roundPause{2};
  static constexpr std::chrono::seconds minimumWait{120};
  static constexpr std::chrono::seconds remoteInputHoldOff{60};
  static constexpr std::chrono::seconds longestHoldOff{600};
  static constexpr std::chrono::seconds localUseMargin{3};

  // `wait`: how long after the phone left the relock decides at the earliest.
  RelockAfterSignIn(platform::Executor executor, platform::Timers& timers, app::SessionLockState& session,
                    RelockFacts& facts, std::chrono::seconds wait = minimumWait);
  ~RelockAfterSignIn();
  RelockAfterSignIn(const RelockAfterSignIn&) = delete;
  RelockAfterSignIn& operator=(const RelockAfterSignIn&) = delete;

  // A phone unlocked the screen; `stillConnected` is whether it still has a
  // control route (otherwise it left while signing in and the count starts).
  void noteSignInUnlock(const protocol::Uuid& device, bool stillConnected);
  // A link of the phone ended.
  void scheduleRelock(const protocol::Uuid& device);
  // The phone's control link was admitted again: keeps it recorded.
  void cancelPendingRelock(const protocol::Uuid& device);
  // The screen locked: nothing is left to relock.
  void screenDidLock();

  std::optional<protocol::Uuid> signedInDevice() const;
  bool relockPending() const;

 private:
  struct Record {
    protocol::Uuid device;
    platform::TaskHandle relock;  // empty: the phone is connected
    std::uint64_t generation = 0;
  };
  enum class Verdict { lock, alreadyLocked, localUse };

  static boost::asio::awaitable<void> run(std::weak_ptr<RelockAfterSignIn*> self, protocol::Uuid device,
                                          std::uint64_t generation);
  bool owns(const protocol::Uuid& device, std::uint64_t generation) const;
  void cancelTask();

  platform::Executor executor_;
  platform::Timers& timers_;
  app::SessionLockState& session_;
  RelockFacts& facts_;
  const std::chrono::seconds wait_;
  std::optional<Record> signInUnlock_;
  std::uint64_t nextGeneration_ = 1;
  std::shared_ptr<RelockAfterSignIn*> self_;
};

}  // namespace session
