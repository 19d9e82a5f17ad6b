#pragma once
// Makes the remote-access authority's answers hold for phones that are
// already connected: keeps every admitted phone's live links, re-checks them
// when the answer may have changed (an account change, a refused renewal, a
// lapsing authorization or continuation grant) and ends the access of each
// refused phone: video, input and agent work stop, the phone hears why, and
// its links close. It also holds the agent task of a phone that is not
// authorized, and lets it go on once the phone is again. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_access_authority.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/renewal_payloads.hpp"
#include "protocol/small_payloads.hpp"
#include "protocol/transport/frame_link.hpp"

namespace account {

// What the enforcer needs of server-granted task continuation.
class TaskContinuationGrants {
 public:
  virtual ~TaskContinuationGrants() = default;
  // The stored grant's end; none without a grant or without an end.
  virtual std::optional<platform::WallClock::time_point> grantUntil() const = 0;
  virtual bool isGranted(const std::optional<std::string>& taskID, const std::optional<protocol::Uuid>& device,
                         platform::WallClock::time_point now) const = 0;
  virtual void reset() = 0;
  virtual void track(const std::optional<std::string>& taskID, const protocol::Uuid& device,
                     const std::optional<protocol::Bytes>& identityKey, const protocol::Bytes& account,
                     const std::optional<protocol::Bytes>& token) = 0;
  virtual void askIfDue(std::optional<platform::WallClock::time_point> authorizationExpiry,
                        platform::WallClock::time_point now) = 0;
  // Run when the grant changes; the enforcer sets it.
  std::function<void()> onChange;
};

class RemoteAccessEnforcer : public std::enable_shared_from_this<RemoteAccessEnforcer> {
 public:
  using Reason = protocol::RemoteAccessEndedPayload::Reason;
  using Link = std::shared_ptr<protocol::FrameLink>;

  // Each does nothing (or answers none) until the session manager sets it.
  struct Callbacks {
    std::function<boost::asio::awaitable<void>(protocol::Uuid, Reason)> tell;
    std::function<void(const protocol::Uuid&)> stopVideo;
    std::function<void(const protocol::Uuid&)> endInput;
    std::function<void(const protocol::Uuid&)> endWork;
    std::function<void(const std::vector<protocol::Uuid>&, Reason)> onRevoked;
    std::function<std::optional<protocol::Uuid>()> taskOwner;
    std::function<void(const protocol::Uuid&, bool)> authorizeWork;
    std::function<std::optional<std::string>()> runningTaskID;
    std::function<std::optional<protocol::Bytes>(const protocol::Uuid&)> identityKey;
  };

  static constexpr auto noticeLimit = std::chrono::seconds(1);
  static constexpr auto sweepLag = std::chrono::milliseconds(50);
  static constexpr auto continuationLead = std::chrono::seconds(900);

  static std::shared_ptr<RemoteAccessEnforcer> make(platform::Executor executor, platform::Timers& timers,
                                                    std::shared_ptr<RemoteAccessAuthority> authority);

  Callbacks callbacks;

  void start(platform::ContinuousClock::duration interval);
  bool admit(Link link, const protocol::Uuid& linkID, const protocol::Uuid& device);
  void removeLink(const protocol::Uuid& linkID, const protocol::Uuid& device);
  protocol::AccountAssertionRenewedPayload renew(const protocol::Uuid& device, const protocol::Bytes& token,
                                                 const protocol::Bytes& identityKey);
  // The handle of the task that tells the ended phones and closes their links.
  platform::TaskHandle enforce();
  void reconcileRunningTask();
  void setTaskContinuation(std::shared_ptr<TaskContinuationGrants> continuation);
  platform::ContinuousClock::duration nextSweepDelay(platform::ContinuousClock::duration interval) const;
  void refreshContinuation(const std::optional<protocol::Uuid>& owner);

  // A forgotten phone's links leave with it, for the session manager to
  // close; every live link, for the end of the application.
  std::vector<Link> takeLiveLinks(const protocol::Uuid& device);
  std::vector<Link> allLiveLinks() const;
  RemoteAccessAuthority& authority() const { return *authority_; }
  bool isSweeping() const { return static_cast<bool>(sweep_); }
  const std::optional<protocol::Uuid>& heldOwner() const { return heldOwner_; }

 private:
  struct Ended {
    protocol::Uuid device;
    Reason reason;
    std::vector<Link> links;
  };
  RemoteAccessEnforcer(platform::Executor executor, platform::Timers& timers,
                       std::shared_ptr<RemoteAccessAuthority> authority);
  static boost::asio::awaitable<void> sweepLoop(std::weak_ptr<RemoteAccessEnforcer> weak,
                                                platform::ContinuousClock::duration interval, platform::Timers& timers);
  static boost::asio::awaitable<void> notifyAndClose(std::weak_ptr<RemoteAccessEnforcer> weak, std::vector<Ended> ended,
                                                     Callbacks callbacks, platform::Timers& timers);

  platform::Executor executor_;
  platform::Timers& timers_;
  std::shared_ptr<RemoteAccessAuthority> authority_;
  // Phone, then link identifier; each phone's links in the order admitted.
  std::map<protocol::Uuid, std::vector<std::pair<protocol::Uuid, Link>>> liveLinks_;
  std::optional<protocol::Uuid> heldOwner_;
  std::shared_ptr<TaskContinuationGrants> continuation_;
  platform::TaskHandle sweep_;
};

}  // namespace account
