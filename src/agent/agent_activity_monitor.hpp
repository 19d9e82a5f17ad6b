#pragma once
// The host's one record of agent tasks as each phone sees them: one entry
// per phone (its name, its AgentActivity, when it last changed) and the
// task that acts on the Mac. The session manager feeds it the phones'
// requests, the agent's activity lines, applied remote input and ended
// links; the app shell clears it when the agent's control connection
// drops. Observers (the HUD, the Live Activity push, the state adapter)
// hear after every stored change, with the phone whose entry changed.
//
// Host thread only; the one asynchronous job is each phone's 5-second fall
// back to idle from an end state, on the clock that counts sleep.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_activity.hpp"
#include "agent/mac_task_authority.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace agent {

class AgentActivityMonitor : public std::enable_shared_from_this<AgentActivityMonitor> {
 public:
  struct Entry {
    std::string deviceName;
    AgentActivity activity;
    platform::WallClock::time_point updated{};
    bool operator==(const Entry&) const = default;
  };
  using Entries = std::map<protocol::Uuid, Entry>;
  using Step = std::function<void(AgentActivity&)>;
  // The PNG icon of an application by its bundle identifier.
  using AppIconSource = std::function<std::optional<protocol::Bytes>(const std::string& bundleID)>;

  static constexpr auto settleDelay = std::chrono::seconds(5);
  static constexpr std::string_view defaultDeviceName = "Phone";

  // Ends the observation when dropped.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();
    void cancel();

   private:
    friend class AgentActivityMonitor;
    explicit Subscription(std::weak_ptr<std::function<void(const protocol::Uuid&)>> slot) : slot_(std::move(slot)) {}
    std::weak_ptr<std::function<void(const protocol::Uuid&)>> slot_;
  };

  static std::shared_ptr<AgentActivityMonitor> make(platform::Executor executor, platform::Timers& timers);
  AgentActivityMonitor(const AgentActivityMonitor&) = delete;
  AgentActivityMonitor& operator=(const AgentActivityMonitor&) = delete;

  // Runs `step` on the phone's activity (made on first use, named
  // `deviceName` or "Phone"). A step that changes nothing on an existing
  // entry stores nothing, schedules nothing and tells nobody.
  void update(const protocol::Uuid& phone, const std::optional<std::string>& deviceName, const Step& step);
  // The two steps of a phone's lines, as `update` takes them.
  static Step requestStep(std::string line);
  Step agentLineStep(std::string line) const;

  // A task-activity line of the agent's control connection, for the Mac's
  // task authority; `owner` is the paired phone its "device_id" names.
  void noteAgentLine(std::string_view line, const std::optional<protocol::Uuid>& owner);
  // Remote input from the phone was applied to the Mac.
  void noteRemoteInput(const protocol::Uuid& phone);
  // The phone's control link ended; its entry stays.
  void linkEnded(const protocol::Uuid& phone);
  // The agent's control connection is lost: no task acts, every open task
  // is recorded as failed.
  void clearAgentTasks();

  const Entries& entries() const { return entries_; }
  const MacTaskAuthority& macTask() const { return macTask_; }
  // The entry to show: not idle, with work, the latest updated.
  std::optional<std::pair<protocol::Uuid, Entry>> activeEntry() const;
  // The icon of an application the agent names; none for an identifier the
  // relay would refuse, and without an icon source.
  std::optional<protocol::Bytes> appIconPNG(const std::string& bundleID) const;

  [[nodiscard]] Subscription observe(std::function<void(const protocol::Uuid& phone)> didChange);

  // Set by the session manager: something that bears on input authority
  // changed.
  std::function<void()> onAuthorityChange;
  AppIconSource appIcons;

 private:
  AgentActivityMonitor(platform::Executor executor, platform::Timers& timers);
  void announce(const protocol::Uuid& phone);
  void scheduleClearing(const protocol::Uuid& phone);

  platform::Executor executor_;
  platform::Timers& timers_;
  Entries entries_;
  std::map<protocol::Uuid, platform::TaskHandle> clearTasks_;
  MacTaskAuthority macTask_;
  std::vector<std::shared_ptr<std::function<void(const protocol::Uuid&)>>> observers_;
};

}  // namespace agent
