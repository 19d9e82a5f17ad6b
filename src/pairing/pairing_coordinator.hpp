#pragma once
// The Mac's pairing code: the six digits on show, their lifetime, the count
// of wrong codes with its lock-out, and how the latest attempt ended. One per
// host, on the host thread; the window and the request center observe it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pairing/pairing_failure.hpp"
#include "platform/clock.hpp"

namespace pairing {

// A value that announces every assignment (also of an equal value) to its
// subscribers, after storing it. Subscribers are not told the value current
// when they subscribe. Single-threaded.
template <typename T>
class Published {
 public:
  using Handler = std::function<void(const T&)>;

  // Ends the subscription when dropped.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      cancel();
      slot_ = std::move(other.slot_);
      return *this;
    }
    ~Subscription() { cancel(); }
    void cancel() {
      if (auto slot = slot_.lock()) slot->active = false;
      slot_.reset();
    }

   private:
    friend class Published;
    struct Slot {
      Handler handler;
      bool active = true;
    };
    explicit Subscription(std::weak_ptr<Slot> slot) : slot_(std::move(slot)) {}
    std::weak_ptr<Slot> slot_;
  };

  explicit Published(T initial = T{}) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& value() const { return value_; }

  [[nodiscard]] Subscription subscribe(Handler handler) const {
    auto slot = std::make_shared<typename Subscription::Slot>();
    slot->handler = std::move(handler);
    slots_.push_back(slot);
    return Subscription(slot);
  }

  void set(T value) {
    value_ = std::move(value);
    std::erase_if(slots_, [](const auto& slot) { return !slot->active; });
    // A handler may subscribe or cancel while we announce.
    auto slots = slots_;
    for (const auto& slot : slots) {
      if (slot->active) slot->handler(value_);
    }
  }

 private:
  T value_;
  mutable std::vector<std::shared_ptr<typename Subscription::Slot>> slots_;
};

// The answer of `codeState(at:)`.
struct PairingCodeState {
  enum class Kind { active, expired, lockedOut, noCode };
  Kind kind = Kind::noCode;
  std::string code;  // only for active

  static PairingCodeState active(std::string code) { return {Kind::active, std::move(code)}; }
  static PairingCodeState expired() { return {Kind::expired, {}}; }
  static PairingCodeState lockedOut() { return {Kind::lockedOut, {}}; }
  static PairingCodeState noCode() { return {Kind::noCode, {}}; }
  bool operator==(const PairingCodeState&) const = default;
};

// n written as six decimal digits with leading zeros.
std::string pairingCodeText(std::uint32_t n);
// Uniform in [0, bound) from 32-bit draws of `fill`; a draw from the biased
// top of the range is thrown away and drawn again.
std::uint32_t uniformRandomBelow(std::uint32_t bound, const std::function<void(std::span<std::uint8_t>)>& fill);
// A number for a new code, from the secure random source.
std::uint32_t drawPairingCodeNumber();

class PairingCoordinator {
 public:
  using Time = platform::ContinuousClock::time_point;
  using Duration = platform::ContinuousClock::duration;

  struct Outcome {
    enum class Kind { failed, paired, lockedOut };
    Kind kind = Kind::paired;
    PairingFailure failure{};  // only for failed

    static Outcome failed(PairingFailure failure) { return {Kind::failed, failure}; }
    static Outcome paired() { return {Kind::paired, {}}; }
    static Outcome lockedOut() { return {Kind::lockedOut, {}}; }
    bool operator==(const Outcome& other) const {
      return kind == other.kind && (kind != Kind::failed || failure == other.failure);
    }
  };

  static constexpr std::int64_t maxFailedAttempts = 5;
  static constexpr Duration codeLifetime = std::chrono::seconds(180);
  static constexpr Duration lockoutDuration = std::chrono::seconds(60);

  // Times are read from `clock`'s continuous clock, so a code's lifetime and
  // a lock-out keep running while the machine sleeps. `drawCode` is the
  // source of new code numbers below 1,000,000.
  explicit PairingCoordinator(const platform::Clock& clock,
                              std::function<std::uint32_t()> drawCode = drawPairingCodeNumber,
                              Duration lifetime = codeLifetime);
  PairingCoordinator(const PairingCoordinator&) = delete;
  PairingCoordinator& operator=(const PairingCoordinator&) = delete;

  // A fresh code, replacing any on show, unless a lock-out runs.
  void ensureCode();
  PairingCodeState codeState(Time at) const;
  void recordFailedAttempt();
  void markPaired();
  void fail(PairingFailure failure);
  // The window closed its outcome screen.
  void clearOutcome() { outcome_.set(std::nullopt); }
  // The code screen was cancelled: the code goes, the lock-out end and the
  // outcome stay.
  void dismissCode();

  const Published<std::optional<std::string>>& activeCode() const { return activeCode_; }
  const Published<std::optional<Time>>& expiresAt() const { return expiresAt_; }
  const Published<std::optional<Outcome>>& outcome() const { return outcome_; }
  const Published<std::optional<Time>>& lockoutEndsAt() const { return lockoutEndsAt_; }
  std::int64_t failedAttempts() const { return failedAttempts_; }
  bool lockedOut() const { return lockedOut_; }
  // A lock-out runs while its end lies after now.
  bool isLockoutRunning() const;

  const platform::Clock& clock() const { return clock_; }

 private:
  Time now() const { return clock_.continuousNow(); }
  void clearCode();

  const platform::Clock& clock_;
  std::function<std::uint32_t()> drawCode_;
  const Duration lifetime_;
  Published<std::optional<std::string>> activeCode_;
  Published<std::optional<Time>> expiresAt_;
  Published<std::optional<Outcome>> outcome_;
  Published<std::optional<Time>> lockoutEndsAt_;
  std::int64_t failedAttempts_ = 0;
  bool lockedOut_ = false;
};

}  // namespace pairing
