#pragma once
// Keeps the display from sleeping for lack of local activity while a phone
// watches or drives the machine, or the agent works on a task; never while
// the screen is locked. Host thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace app {

class IdleAssertionBackend {
 public:
  virtual ~IdleAssertionBackend() = default;
  // None when the system refuses.
  virtual std::optional<std::uint32_t> acquire(std::string_view type, std::string_view reason) = 0;
  virtual void release(std::uint32_t identifier) = 0;
};

// Adapts any platform object with the same two calls (the screensaver
// inhibitor) without this library depending on it.
template <typename Platform>
class IdleAssertionBackendFor final : public IdleAssertionBackend {
 public:
  explicit IdleAssertionBackendFor(Platform& platform) : platform_(platform) {}
  std::optional<std::uint32_t> acquire(std::string_view type, std::string_view reason) override {
    return platform_.acquire(type, reason);
  }
  void release(std::uint32_t identifier) override { platform_.release(identifier); }

 private:
  Platform& platform_;
};

class IdleAssertion final {
 public:
  struct Reason {
    enum class Kind { video, takeOver, task };
    Kind kind = Kind::task;
    protocol::Uuid device;  // nil for task
    auto operator<=>(const Reason&) const = default;

    static Reason video(const protocol::Uuid& device) { return {Kind::video, device}; }
    static Reason takeOver(const protocol::Uuid& device) { return {Kind::takeOver, device}; }
    static Reason task() { return {Kind::task, {}}; }
  };

  using Now = std::function<double()>;  // uptime, seconds
  using Cancel = std::function<void()>;
  using Schedule = std::function<Cancel(double seconds, std::function<void()> action)>;

  static constexpr std::string_view assertionType = "PreventUserIdleDisplaySleep";
  static constexpr std::string_view assertionReason = "Tavrin is working on this Mac";
  static constexpr double taskWindow = 600;

  IdleAssertion(IdleAssertionBackend& backend, Now now, Schedule schedule);
  ~IdleAssertion();
  IdleAssertion(const IdleAssertion&) = delete;
  IdleAssertion& operator=(const IdleAssertion&) = delete;

  // One "agent.activity" line of the agent's control connection.
  void agentEvent(protocol::ByteView line);
  void endTask();
  void update();

  // Written by the composition root, which calls update() after each change.
  std::set<Reason> sessionReasons;
  bool ended = false;
  bool locked = false;

  bool isHeld() const { return heldID.has_value(); }
  const std::optional<std::string>& currentTask() const { return taskID; }

  // The uptime clock in seconds, and one-shot actions on the host executor
  // after an uptime delay.
  static Now uptimeSeconds(const platform::Clock& clock);
  static Schedule afterUptimeDelay(platform::Executor executor, platform::Timers& timers);

 private:
  void expiryCheck();
  void armExpiry(double seconds);

  IdleAssertionBackend& backend;
  const Now now;
  const Schedule schedule;
  std::optional<double> taskUntil;
  std::optional<std::string> taskID;
  Cancel cancelExpiry;
  std::optional<std::uint32_t> heldID;
  // Scheduled actions hold this weakly, so they do nothing once we are gone.
  std::shared_ptr<IdleAssertion*> self_;
};

// "video", "take over", "task": each once, sorted, joined with ", ".
std::string describeReasons(const std::set<IdleAssertion::Reason>& reasons);

}  // namespace app
