#include "account/remote_access_enforcer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <set>

#include "platform/log.hpp"

namespace account {

namespace asio = boost::asio;
using security::HandshakeRejection;
using Kind = RemoteAccessAccount::Kind;

std::shared_ptr<RemoteAccessEnforcer> RemoteAccessEnforcer::make(platform::Executor executor, platform::Timers& timers,
                                                                 std::shared_ptr<RemoteAccessAuthority> authority) {
  return std::shared_ptr<RemoteAccessEnforcer>(new RemoteAccessEnforcer(std::move(executor), timers, std::move(authority)));
}

RemoteAccessEnforcer::RemoteAccessEnforcer(platform::Executor executor, platform::Timers& timers,
                                           std::shared_ptr<RemoteAccessAuthority> authority)
    : executor_(std::move(executor)), timers_(timers), authority_(std::move(authority)) {}

bool RemoteAccessEnforcer::admit(Link link, const protocol::Uuid& linkID, const protocol::Uuid& device) {
  if (authority_->check(device)) return false;
  liveLinks_[device].emplace_back(linkID, std::move(link));
  reconcileRunningTask();
  return true;
}

void RemoteAccessEnforcer::removeLink(const protocol::Uuid& linkID, const protocol::Uuid& device) {
  auto found = liveLinks_.find(device);
  if (found == liveLinks_.end()) return;
  std::erase_if(found->second, [&](const auto& entry) { return entry.first == linkID; });
  if (found->second.empty()) liveLinks_.erase(found);
}

std::vector<RemoteAccessEnforcer::Link> RemoteAccessEnforcer::takeLiveLinks(const protocol::Uuid& device) {
  std::vector<Link> links;
  auto found = liveLinks_.find(device);
  if (found == liveLinks_.end()) return links;
  for (auto& [id, link] : found->second) links.push_back(std::move(link));
  liveLinks_.erase(found);
  return links;
}

std::vector<RemoteAccessEnforcer::Link> RemoteAccessEnforcer::allLiveLinks() const {
  std::vector<Link> links;
  for (const auto& [device, entries] : liveLinks_)
    for (const auto& [id, link] : entries) links.push_back(link);
  return links;
}

protocol::AccountAssertionRenewedPayload RemoteAccessEnforcer::renew(const protocol::Uuid& device,
                                                                     const protocol::Bytes& token,
                                                                     const protocol::Bytes& identityKey) {
  // A renewing phone counts as one that sent a claim.
  auto refusal =
      authority_->acceptAssertion(device, security::AccountAssertionEvidence::makeToken(token), identityKey, true);
  if (!refusal) {
    reconcileRunningTask();
    std::uint64_t expires = 0;
    if (auto until = authority_->authorizationExpiry(device)) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until->time_since_epoch()).count();
      expires = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    }
    return {true, expires, std::nullopt};
  }
  authority_->dropAuthorization(device);
  const std::string code(security::wireCode(*refusal));
  remoteAccessLog().notice("remote access: a renewal was refused (%{public}s)", code);
  return {false, 0, code};
}

platform::TaskHandle RemoteAccessEnforcer::enforce() {
  std::vector<protocol::Uuid> phones;
  for (const auto& [device, links] : liveLinks_) phones.push_back(device);
  std::vector<Ended> ended;
  for (const auto& device : phones) {
    auto refusal = authority_->check(device);
    if (!refusal) continue;
    Reason reason = Reason::macSignedOut;
    if (*refusal == HandshakeRejection::macAccountChanged) reason = Reason::macAccountChanged;
    else if (*refusal == HandshakeRejection::accountUnverified) reason = Reason::authorizationExpired;
    if (callbacks.stopVideo) callbacks.stopVideo(device);
    // An expired authorization holds the running task rather than ending it.
    if (reason != Reason::authorizationExpired && callbacks.endWork) callbacks.endWork(device);
    if (callbacks.endInput) callbacks.endInput(device);
    auto links = takeLiveLinks(device);
    ended.push_back(Ended{device, reason, std::move(links)});
  }
  reconcileRunningTask();
  if (ended.empty()) return platform::spawnTask(executor_, []() -> asio::awaitable<void> { co_return; }());
  remoteAccessLog().notice("remote access ended for %{public}ld iPhone(s)", static_cast<long>(ended.size()));
  std::vector<Reason> reasons;
  for (const auto& entry : ended)
    if (std::find(reasons.begin(), reasons.end(), entry.reason) == reasons.end()) reasons.push_back(entry.reason);
  for (auto reason : reasons) {
    std::vector<protocol::Uuid> devices;
    for (const auto& entry : ended)
      if (entry.reason == reason) devices.push_back(entry.device);
    if (callbacks.onRevoked) callbacks.onRevoked(devices, reason);
  }
  return platform::spawnTask(executor_, notifyAndClose(weak_from_this(), std::move(ended), callbacks, timers_));
}

asio::awaitable<void> RemoteAccessEnforcer::notifyAndClose(std::weak_ptr<RemoteAccessEnforcer>, std::vector<Ended> ended,
                                                           Callbacks callbacks, platform::Timers& timers) {
  using namespace asio::experimental::awaitable_operators;
  for (auto& entry : ended) {
    if (callbacks.tell) {
      // A phone that does not take its notice within the limit is closed
      // anyway; the next phone's notice waits for these links to close.
      auto notice = callbacks.tell(entry.device, entry.reason);
      auto limit = timers.sleepFor(noticeLimit);
      try {
        (void)co_await (std::move(notice) || std::move(limit));
      } catch (const boost::system::system_error&) {
      }
    }
    for (auto& link : entry.links) {
      auto close = link->close();
      co_await std::move(close);
    }
  }
}

void RemoteAccessEnforcer::start(platform::ContinuousClock::duration interval) {
  if (sweep_ || !authority_->assertionKeys()) return;
  sweep_ = platform::spawnTask(executor_, sweepLoop(weak_from_this(), interval, timers_));
}

asio::awaitable<void> RemoteAccessEnforcer::sweepLoop(std::weak_ptr<RemoteAccessEnforcer> weak,
                                                      platform::ContinuousClock::duration interval,
                                                      platform::Timers& timers) {
  for (;;) {
    if (co_await platform::isCancelled()) co_return;
    auto delay = interval;
    if (auto self = weak.lock()) delay = self->nextSweepDelay(interval);
    try {
      auto sleep = timers.sleepFor(delay);
      (void)co_await std::move(sleep);
    } catch (const boost::system::system_error&) {
    }
    if (co_await platform::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    self->enforce();
  }
}

platform::ContinuousClock::duration RemoteAccessEnforcer::nextSweepDelay(
    platform::ContinuousClock::duration interval) const {
  const auto now = authority_->now();
  std::vector<platform::WallClock::time_point> candidates;
  if (continuation_) {
    if (auto until = continuation_->grantUntil()) {
      candidates.push_back(*until - continuationLead);
      candidates.push_back(*until);
    }
  }
  std::vector<protocol::Uuid> phones;
  for (const auto& [device, links] : liveLinks_) phones.push_back(device);
  if (callbacks.taskOwner)
    if (auto owner = callbacks.taskOwner()) phones.push_back(*owner);
  for (const auto& device : phones)
    if (auto expiry = authority_->authorizationExpiry(device)) candidates.push_back(*expiry);
  std::optional<platform::WallClock::time_point> earliest;
  for (auto t : candidates)
    if (t > now && (!earliest || t < *earliest)) earliest = t;
  if (!earliest) return interval;
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(*earliest - now + sweepLag);
  if (d < sweepLag) d = sweepLag;
  const auto delay = std::chrono::duration_cast<platform::ContinuousClock::duration>(d);
  return delay < interval ? delay : interval;
}

void RemoteAccessEnforcer::reconcileRunningTask() {
  if (!authority_->assertionKeys()) return;
  std::optional<protocol::Uuid> owner;
  if (callbacks.taskOwner) owner = callbacks.taskOwner();
  if (heldOwner_ && heldOwner_ != owner) heldOwner_.reset();
  refreshContinuation(owner);
  if (!owner) return;
  bool authorized = !authority_->check(*owner);
  if (!authorized && !authority_->accountGate(*owner, RemoteAccessIntent::session, true) && continuation_) {
    std::optional<std::string> task;
    if (callbacks.runningTaskID) task = callbacks.runningTaskID();
    authorized = continuation_->isGranted(task, owner, authority_->now());
  }
  if (!authorized) {
    if (heldOwner_ == owner) return;
    heldOwner_ = owner;
    remoteAccessLog().notice("remote access: the running task's iPhone is no longer authorized; holding the task");
    if (callbacks.authorizeWork) callbacks.authorizeWork(*owner, false);
    return;
  }
  if (heldOwner_ == owner) {
    heldOwner_.reset();
    remoteAccessLog().info("remote access: the running task's iPhone is authorized again; the task goes on");
    if (callbacks.authorizeWork) callbacks.authorizeWork(*owner, true);
  }
}

void RemoteAccessEnforcer::refreshContinuation(const std::optional<protocol::Uuid>& owner) {
  if (!continuation_) return;
  const auto account = authority_->account();
  switch (account.kind) {
    case Kind::signedOut:
    case Kind::ungated: continuation_->reset(); return;
    case Kind::restoring: return;
    case Kind::signedIn: break;
  }
  if (owner && !authority_->accountGate(*owner, RemoteAccessIntent::session, true)) {
    std::optional<std::string> task;
    if (callbacks.runningTaskID) task = callbacks.runningTaskID();
    std::optional<protocol::Bytes> key;
    if (callbacks.identityKey) key = callbacks.identityKey(*owner);
    continuation_->track(task, *owner, key, account.tag, authority_->latestToken(*owner));
    continuation_->askIfDue(authority_->authorizationExpiry(*owner), authority_->now());
    return;
  }
  continuation_->reset();
}

void RemoteAccessEnforcer::setTaskContinuation(std::shared_ptr<TaskContinuationGrants> continuation) {
  continuation_ = std::move(continuation);
  if (!continuation_) return;
  std::weak_ptr<RemoteAccessEnforcer> weak = weak_from_this();
  continuation_->onChange = [weak] {
    if (auto self = weak.lock()) self->reconcileRunningTask();
  };
}

}  // namespace account
