#pragma once
// Lets an agent task that a phone started go on for a bounded time after the
// phone's own authorization ends, under a grant the backend issues. The grant
// is asked for while the phone is still authorized, renewed near its end,
// kept across restarts, and dropped when the task, its owner or the account
// changes. A revoked approving session stops the task for good.
//
// Host thread only. The one request in flight holds the continuation weakly
// and applies its answer back on the host executor.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "account/remote_access_enforcer.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace continuation {

// A phone's identity public key. Its own type, so that it is never compared
// with the phone's identifier, which a grant holds beside it.
struct IdentityKey {
  protocol::Bytes bytes;
  bool operator==(const IdentityKey&) const = default;
};

struct Grant {
  std::string taskID;
  protocol::Uuid device;  // the phone that owns the task
  IdentityKey identityKey;
  protocol::Bytes account;  // the Mac's account tag
  protocol::Bytes token;    // the phone's latest account assertion
  std::optional<platform::WallClock::time_point> until;
  bool operator==(const Grant&) const = default;
};

struct Answer {
  struct Live {
    platform::WallClock::time_point until;
    IdentityKey device;  // the phone the backend grants for
    bool operator==(const Live&) const = default;
  };
  struct Refused {
    std::string reason;
    bool operator==(const Refused&) const = default;
  };
  struct Revoked {
    bool operator==(const Revoked&) const = default;
  };
  struct Unverifiable {
    bool operator==(const Unverifiable&) const = default;
  };
  std::variant<Live, Refused, Revoked, Unverifiable> value = Unverifiable{};
  bool operator==(const Answer&) const = default;

  static Answer live(platform::WallClock::time_point until, IdentityKey device) {
    return {Live{until, std::move(device)}};
  }
  static Answer refused(std::string reason) { return {Refused{std::move(reason)}}; }
  static Answer revoked() { return {Revoked{}}; }
  static Answer unverifiable() { return {Unverifiable{}}; }
};

class TaskContinuationStore {
 public:
  virtual ~TaskContinuationStore() = default;
  // None when nothing usable is stored.
  virtual std::optional<Grant> load() const = 0;
  // None deletes the stored grant. Failures are not reported.
  virtual void save(const std::optional<Grant>& grant) = 0;
};

class TaskContinuation final : public account::TaskContinuationGrants,
                               public std::enable_shared_from_this<TaskContinuation> {
 public:
  using Time = platform::WallClock::time_point;
  using Ask = std::function<boost::asio::awaitable<Answer>(protocol::Bytes token)>;

  static constexpr auto renewalMargin = std::chrono::seconds(900);
  static constexpr auto retryDelay = std::chrono::seconds(30);

  // The grant starts as the stored one.
  static std::shared_ptr<TaskContinuation> make(platform::Executor executor,
                                                std::shared_ptr<TaskContinuationStore> store);

  // Absent: nothing is ever asked.
  Ask ask;
  std::function<void(const Grant&)> onRevoked;

  const std::optional<Grant>& grant() const { return grant_; }
  bool isAsking() const { return asking_; }
  const std::optional<Time>& retryAt() const { return retryAt_; }
  const std::optional<protocol::Bytes>& refusedToken() const { return refusedToken_; }
  const std::optional<std::string>& stoppedTask() const { return stoppedTask_; }

  bool covers(const std::optional<std::string>& taskID, const std::optional<protocol::Uuid>& device, Time now) const;
  void clear();
  void update(const std::optional<std::string>& taskID, const std::optional<protocol::Uuid>& device,
              const std::optional<IdentityKey>& identityKey, const std::optional<protocol::Bytes>& account,
              const std::optional<protocol::Bytes>& token);
  void askIfDue(std::optional<Time> authorizationEnd, Time now) override;
  // The answer to the request that sent `token` at `askedAt`.
  void apply(const Answer& answer, const protocol::Bytes& token, Time askedAt);

  // What the remote-access enforcer drives.
  std::optional<Time> grantUntil() const override;
  bool isGranted(const std::optional<std::string>& taskID, const std::optional<protocol::Uuid>& device,
                 Time now) const override;
  void reset() override { clear(); }
  void track(const std::optional<std::string>& taskID, const protocol::Uuid& device,
             const std::optional<protocol::Bytes>& identityKey, const protocol::Bytes& account,
             const std::optional<protocol::Bytes>& token) override;

 private:
  TaskContinuation(platform::Executor executor, std::shared_ptr<TaskContinuationStore> store);
  void persist();

  platform::Executor executor_;
  std::shared_ptr<TaskContinuationStore> store_;
  std::optional<Grant> grant_;
  bool asking_ = false;
  std::optional<Time> retryAt_;
  std::optional<protocol::Bytes> refusedToken_;
  std::optional<std::string> stoppedTask_;
};

// Backend text for a log line: control characters dropped, at most
// `maxReasonBytes` bytes, cut on a character boundary.
inline constexpr std::size_t maxReasonBytes = 200;
std::string cleanReason(std::string_view text);

}  // namespace continuation
