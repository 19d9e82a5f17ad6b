/*
 * Bounds how many links may wait to authenticate and closes those that take too long. A ticket
 * books a place, if need be by displacing a waiting link, and releasing it gives the place back.
 * One watch coroutine serves all waiting links: it asks takeDue which to close and how long to
 * sleep, and ends when no link has a check left. The list and counts are guarded by lock_, and
 * links are closed outside it.
 */
#include "pairing/pre_authentication_gate.hpp"

#include <algorithm>
#include <utility>
#include <boost/asio/this_coro.hpp>

namespace pairing {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> closeDisplaced(std::shared_ptr<protocol::FrameLink> link) { co_await link->close(); }

}  // namespace

std::shared_ptr<PreAuthGate> PreAuthGate::make(int maxPending, Duration deadline, platform::Timers& timers,
                                               platform::Executor executor) {
  Limits limits;
  limits.maxPending = maxPending;
  limits.deadline = deadline;
  // Zero switches the silence check off, leaving the deadline alone to close links.
  limits.silenceLimit = Duration::zero();
  return make(limits, timers, std::move(executor));
}

std::shared_ptr<PreAuthGate> PreAuthGate::make(Limits limits, platform::Timers& timers, platform::Executor executor) {
  return std::make_shared<PreAuthGate>(limits, timers, std::move(executor));
}

std::shared_ptr<PreAuthGate> makeLanGate(platform::Timers& timers, platform::Executor executor) {
  return PreAuthGate::make({lanGateMaxPending, preAuthDeadline, lanGateMaxPerSource, preAuthSilenceLimit}, timers,
                           std::move(executor));
}

std::shared_ptr<PreAuthGate> makeInternetGate(platform::Timers& timers, platform::Executor executor) {
  // The 0 switches off the limit per source, which ticket applies only when it is above zero.
  return PreAuthGate::make({internetGateMaxPending, preAuthDeadline, 0, preAuthSilenceLimit}, timers,
                           std::move(executor));
}

// Takes a place without a link. It shares the count with tickets but adds no entry to the waiting
// list, so such a place can't be displaced.
bool PreAuthGate::acquire() {
  std::lock_guard guard(lock_);
  if (pending_ >= limits_.maxPending) return false;
  ++pending_;
  return true;
}

void PreAuthGate::release() {
  std::lock_guard guard(lock_);
  pending_ = std::max(pending_ - 1, 0);
}

int PreAuthGate::pending() const {
  std::lock_guard guard(lock_);
  return pending_;
}

std::uint64_t PreAuthGate::displaced() const {
  std::lock_guard guard(lock_);
  return displaced_;
}

// Call with lock_ held. The list is in order of admission, so each pass takes the oldest match;
// the second pass also accepts links that have sent data. A link whose hello was delivered is
// never taken.
std::optional<PreAuthGate::Waiting> PreAuthGate::takeDisplaceable(const std::string* source) {
  // Links that have sent nothing give way first: a phone whose hello is on
  // its way is then not the one displaced by a crowd of idle sockets.
  for (bool silentOnly : {true, false}) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->helloDelivered || (source && it->source != *source)) continue;
      if (silentOnly) {
        auto link = it->link.lock();
        if (link && link->hasReceivedData()) continue;
      }
      Waiting taken = std::move(*it);
      waiting_.erase(it);
      ++displaced_;
      return taken;
    }
  }
  return std::nullopt;
}

std::shared_ptr<PreAuthGate::Ticket> PreAuthGate::ticket(std::shared_ptr<protocol::FrameLink> link) {
  auto source = link->peerAddress();
  std::optional<Waiting> displacedLink;
  std::uint64_t id = 0;
  bool startWatch = false;
  {
    std::lock_guard guard(lock_);
    if (limits_.maxPerSource > 0 && !source.empty()) {
      auto held = std::count_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.source == source; });
      if (held >= limits_.maxPerSource) {
        // A crowded source gives up one of its own links. That frees a place as well, so the
        // overall limit below needs no second displacement.
        displacedLink = takeDisplaceable(&source);
        if (!displacedLink) return nullptr;
      }
    }
    if (!displacedLink && pending_ >= limits_.maxPending) {
      displacedLink = takeDisplaceable(nullptr);
      if (!displacedLink) return nullptr;
    }
    // A displaced link hands its place over; pending is unchanged.
    if (!displacedLink) ++pending_;
    id = nextID_++;
    Waiting waiting{id, source, link, timers_.clock().continuousNow()};
    // With the check off the look counts as done, and takeDue goes straight to the deadline.
    waiting.silenceLooked = !checksSilence();
    waiting_.push_back(std::move(waiting));
    // A running watch never sleeps past the silence limit, so it looks at
    // this link in time: no need to wake it sooner.
    startWatch = !std::exchange(watching_, true);
  }
  if (startWatch) {
    // Spawned with the lock free, since the watch takes it in takeDue. It gets a weak pointer so
    // that it doesn't keep the gate alive.
    auto watch = platform::spawnTask(executor_, watchDeadlines(weak_from_this(), timers_));
    std::lock_guard guard(lock_);
    watch_ = std::move(watch);
  }
  if (displacedLink) displace(std::move(*displacedLink));
  return std::make_shared<Ticket>(shared_from_this(), id);
}

PreAuthGate::~PreAuthGate() { watch_.cancel(); }

void PreAuthGate::displace(Waiting waiting) {
  if (auto link = waiting.link.lock()) platform::spawnTask(executor_, closeDisplaced(std::move(link)));
}

bool PreAuthGate::checksSilence() const {
  return limits_.silenceLimit > Duration::zero() && limits_.silenceLimit < limits_.deadline;
}

std::optional<PreAuthGate::Duration> PreAuthGate::takeDue(std::vector<std::shared_ptr<protocol::FrameLink>>& due) {
  std::lock_guard guard(lock_);
  const auto now = timers_.clock().continuousNow();
  std::optional<platform::ContinuousClock::time_point> next;
  auto until = [&next](platform::ContinuousClock::time_point at) { next = next ? std::min(*next, at) : at; };
  for (auto& waiting : waiting_) {
    if (waiting.closed) continue;
    if (!waiting.silenceLooked) {
      const auto silenceEnds = waiting.admitted + limits_.silenceLimit;
      if (now < silenceEnds) {
        until(silenceEnds);
        continue;
      }
      // The look happens once per link: one that has sent data by then is left until its deadline.
      waiting.silenceLooked = true;
      auto link = waiting.link.lock();
      if (link && !link->hasReceivedData()) {
        waiting.closed = true;
        due.push_back(std::move(link));
        continue;
      }
    }
    const auto deadline = waiting.admitted + limits_.deadline;
    if (now < deadline) {
      until(deadline);
      continue;
    }
    // The entry stays in the list and keeps its place until its ticket is released; the flag stops
    // a second close.
    waiting.closed = true;
    if (auto link = waiting.link.lock()) due.push_back(std::move(link));
  }
  if (!next) {
    // Cleared under the lock that ticket holds when it adds a link, so a later link starts a new
    // watch and none goes unwatched.
    watching_ = false;
    return std::nullopt;
  }
  // A link admitted during the sleep falls silent-due one silence limit
  // after it comes, which may be before every deadline now waiting.
  if (checksSilence()) return std::min<Duration>(*next - now, limits_.silenceLimit);
  return *next - now;
}

asio::awaitable<void> PreAuthGate::watchDeadlines(std::weak_ptr<PreAuthGate> weak, platform::Timers& timers) {
  // Cancellation must not throw here; the loop tests for it after each sleep and returns.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (bool watching = true; watching;) {
    std::vector<std::shared_ptr<protocol::FrameLink>> due;
    std::optional<Duration> wait;
    {
      // Held only for takeDue, so the gate can be destroyed while the watch closes links or
      // sleeps.
      auto gate = weak.lock();
      if (!gate) co_return;
      wait = gate->takeDue(due);
    }
    for (auto& link : due) co_await link->close();
    // Lets go of the links before the sleep, which would otherwise keep them alive.
    due.clear();
    watching = wait.has_value();
    if (watching) {
      auto slept = co_await timers.sleepFor(*wait);
      const bool cancelled = co_await platform::isCancelled();
      if (slept == platform::SleepResult::cancelled || cancelled) co_return;
    }
  }
}

void PreAuthGate::releaseTicket(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == id; });
  // Displaced: its place went to the link that displaced it.
  if (it == waiting_.end()) return;
  waiting_.erase(it);
  pending_ = std::max(pending_ - 1, 0);
}

void PreAuthGate::markHello(std::uint64_t id) {
  std::lock_guard guard(lock_);
  for (auto& w : waiting_)
    if (w.id == id) w.helloDelivered = true;
}

void PreAuthGate::Ticket::release() {
  {
    // This is the ticket's own lock, dropped before the gate takes its lock, so the two are never
    // held together. The flag makes a repeated release harmless to the count.
    std::lock_guard guard(lock_);
    if (released_) return;
    released_ = true;
  }
  gate_->releaseTicket(id_);
}

void PreAuthGate::Ticket::helloDelivered() {
  {
    std::lock_guard guard(lock_);
    if (released_) return;
  }
  // If the link has been displaced meanwhile, no entry has this id and nothing changes.
  gate_->markHello(id_);
}

}  // namespace pairing
