#pragma once
// Follows every phone's Live Activity for an agent task: one registration
// per phone and task, pushes decided by its tracker, one sender per
// registration that delivers them in order with retries, and the
// registrations saved for a relaunch. Everything runs on the host thread;
// the tasks it starts hold it weakly.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/agent_activity.hpp"
#include "agent/agent_gateway_keys.hpp"
#include "live_activity/push.hpp"
#include "live_activity/push_service.hpp"
#include "live_activity/push_tracker.hpp"
#include "live_activity/registration_file.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/uuid.hpp"

namespace live_activity {

class LiveActivityPusher : public std::enable_shared_from_this<LiveActivityPusher> {
 public:
  struct Key {
    protocol::Uuid device;
    std::string taskID;
    auto operator<=>(const Key&) const = default;
  };

  struct Registration {
    protocol::LiveActivityTokenPayload token;
    LiveActivityPushTracker tracker;
    bool retiring = false;
    bool restored = false;
  };

  using Activities = std::unordered_map<protocol::Uuid, agent::AgentActivity>;

  struct Dependencies {
    std::shared_ptr<LiveActivityPushService> service;
    std::function<boost::asio::awaitable<std::optional<agent::AgentSigningIdentity>>()> identity;
    std::function<Activities()> activities;
    std::string macName = "Mac";
    platform::Executor executor;  // the host thread
    platform::Timers* timers = nullptr;  // its clock is the pusher's "now"
    std::shared_ptr<LiveActivityRegistrationStore> store;
  };

  static constexpr double maxAgeSeconds = 43200;
  static constexpr double restoreGraceSeconds = 20;
  static constexpr int attemptLimit = 8;
  static constexpr double rateLimitWaitSeconds = 30;
  static constexpr double disabledSeconds = 600;
  static constexpr double endRetryDelaySeconds = 60;

  static std::shared_ptr<LiveActivityPusher> make(Dependencies dependencies);

  void restore();
  void follow(const protocol::LiveActivityTokenPayload& token, const protocol::Uuid& device);
  void forget(const protocol::Uuid& device);
  void activityChanged();
  void watchdog();

  // Read by tests and the composition root; changed only by the pusher.
  const std::map<Key, Registration>& registrations() const { return registrations_; }
  const std::map<Key, std::deque<LiveActivityPush>>& pending() const { return pending_; }
  const std::map<Key, Date>& endRetryAt() const { return endRetryAt_; }
  std::optional<Date> disabledUntil() const { return disabledUntil_; }
  bool hasSender(const Key& key) const { return senders_.contains(key); }

  // Internal steps, public for the tests that drive them one by one.
  void evaluate();
  void persist();
  void drop(const Key& key);
  void startSender(const Key& key);
  void dropQueuedUpdates(const Key& key);

 private:
  explicit LiveActivityPusher(Dependencies dependencies);
  Date now() const;
  void remove(const Key& key);
  static boost::asio::awaitable<void> deliver(std::weak_ptr<LiveActivityPusher> weak, Key key);
  static boost::asio::awaitable<void> debounced(std::weak_ptr<LiveActivityPusher> weak);

  Dependencies deps_;
  Date launchedAt_;
  std::map<Key, Registration> registrations_;
  std::map<Key, std::deque<LiveActivityPush>> pending_;
  std::map<Key, Date> queuedAt_;
  std::map<Key, Date> endRetryAt_;
  std::map<Key, platform::TaskHandle> senders_;
  std::optional<platform::TaskHandle> evaluation_;
  std::optional<Date> disabledUntil_;
  std::vector<SavedRegistration> saved_;
};

}  // namespace live_activity
