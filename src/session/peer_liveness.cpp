#include "session/peer_liveness.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "platform/log.hpp"

namespace asio = boost::asio;

namespace session {

namespace {

asio::awaitable<void> closeLink(std::shared_ptr<protocol::FrameLink> link) {
  auto close = link->close();
  co_await std::move(close);
}

}  // namespace

void NotedInstant::note(platform::ContinuousClock::time_point instant) {
  std::lock_guard guard(lock_);
  if (!latest_ || instant > *latest_) latest_ = instant;
}

std::optional<platform::ContinuousClock::time_point> NotedInstant::take() {
  std::lock_guard guard(lock_);
  auto taken = latest_;
  latest_.reset();
  return taken;
}

LivenessTicker::LivenessTicker(platform::Timers& timers, platform::Executor executor)
    : timers_(timers), executor_(std::move(executor)) {}

// The task finds the ticker gone when it wakes and ends.
LivenessTicker::~LivenessTicker() = default;

std::size_t LivenessTicker::watchCount() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

bool LivenessTicker::add(const std::shared_ptr<PeerLivenessWatch>& watch, platform::ContinuousClock::duration tick) {
  const auto due = timers_.clock().continuousNow() + tick;
  bool spawn = false;
  std::uint64_t generation = 0;
  platform::TaskHandle cancelled;
  {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [](const Entry& entry) { return entry.watch.expired(); });
    for (const auto& entry : entries_)
      if (entry.key == watch.get()) return false;
    entries_.push_back({watch.get(), watch, tick, due});
    // A sleep that ends at or before the new due serves for it.
    if (!wake_ || due < *wake_) {
      cancelled = std::exchange(task_, {});
      wake_ = due;
      generation = ++generation_;
      spawn = true;
    }
  }
  // Outside the lock: the task may start running at once.
  cancelled.cancel();
  if (spawn) {
    auto task = platform::spawnTask(executor_, run(weak_from_this(), timers_, generation));
    std::lock_guard guard(lock_);
    if (generation_ == generation) task_ = std::move(task);
  }
  return true;
}

bool LivenessTicker::remove(const PeerLivenessWatch* watch) {
  std::lock_guard guard(lock_);
  // The sleep runs on to its end, where it finds nothing due: no timer is
  // re-armed for a link that came and went within a tick.
  return std::erase_if(entries_, [&](const Entry& entry) { return entry.key == watch; }) > 0;
}

asio::awaitable<void> LivenessTicker::run(std::weak_ptr<LivenessTicker> weak, platform::Timers& timers,
                                          std::uint64_t generation) {
  // A cancelled sleep ends the task quietly: a newer one took over.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    platform::ContinuousClock::duration wait{};
    {
      auto self = weak.lock();
      if (!self) co_return;
      std::vector<std::pair<const PeerLivenessWatch*, std::weak_ptr<PeerLivenessWatch>>> due;
      {
        std::lock_guard guard(self->lock_);
        if (self->generation_ != generation) co_return;
        const auto now = timers.clock().continuousNow();
        for (const auto& entry : self->entries_)
          if (entry.due <= now) due.emplace_back(entry.key, entry.watch);
      }
      for (auto& [key, weakWatch] : due) {
        auto watch = weakWatch.lock();
        bool alive = false;
        if (watch) {
          bool close = false;
          alive = watch->checkNow(close);
          if (close) {
            auto closing = watch->link_->close();
            co_await std::move(closing);
          }
        }
        // The next check a tick after this one, unless the watch left meanwhile.
        std::lock_guard guard(self->lock_);
        auto found = std::find_if(self->entries_.begin(), self->entries_.end(),
                                  [&](const Entry& entry) { return entry.key == key; });
        if (found != self->entries_.end() && alive) found->due = timers.clock().continuousNow() + found->tick;
        else if (found != self->entries_.end()) self->entries_.erase(found);
      }
      std::lock_guard guard(self->lock_);
      if (self->generation_ != generation) co_return;
      if (self->entries_.empty()) {
        self->wake_.reset();
        self->task_ = {};
        co_return;
      }
      auto next = self->entries_.front().due;
      for (const auto& entry : self->entries_) next = std::min(next, entry.due);
      self->wake_ = next;
      wait = std::max(next - timers.clock().continuousNow(), platform::ContinuousClock::duration::zero());
    }
    auto sleep = timers.sleepFor(wait);
    auto slept = co_await std::move(sleep);
    if (slept != platform::SleepResult::elapsed) {
      if (auto self = weak.lock()) {
        std::lock_guard guard(self->lock_);
        if (self->generation_ == generation) {
          self->wake_.reset();
          self->task_ = {};
        }
      }
      co_return;
    }
  }
}

PeerLivenessWatch::PeerLivenessWatch(std::shared_ptr<protocol::FrameLink> link, const platform::Clock& clock,
                                     platform::Timers& timers, platform::Executor executor,
                                     std::optional<std::string> channel, platform::ContinuousClock::duration timeout,
                                     std::shared_ptr<LivenessTicker> ticker)
    : link_(std::move(link)),
      clock_(clock),
      timers_(timers),
      executor_(std::move(executor)),
      channel_(std::move(channel)),
      monitor_{timeout, clock.continuousNow()},
      ticker_(std::move(ticker)) {}

PeerLivenessWatch::~PeerLivenessWatch() {
  if (ticker_) ticker_->remove(this);
}

std::shared_ptr<PeerLivenessWatch> PeerLivenessWatch::makeControl(std::shared_ptr<protocol::FrameLink> link,
                                                                  const platform::Clock& clock,
                                                                  platform::Timers& timers,
                                                                  platform::Executor executor,
                                                                  std::shared_ptr<LivenessTicker> ticker) {
  return std::make_shared<PeerLivenessWatch>(std::move(link), clock, timers, std::move(executor), std::nullopt,
                                             controlLivenessTimeout, std::move(ticker));
}

std::shared_ptr<PeerLivenessWatch> PeerLivenessWatch::makeVideo(std::shared_ptr<protocol::FrameLink> link,
                                                                const platform::Clock& clock,
                                                                platform::Timers& timers,
                                                                platform::Executor executor) {
  auto timeout = link->linkClass() == protocol::LinkClass::lan ? lanVideoLivenessTimeout : remoteVideoLivenessTimeout;
  return std::make_shared<PeerLivenessWatch>(std::move(link), clock, timers, std::move(executor),
                                             std::string("video"), timeout);
}

void PeerLivenessWatch::noteHeard() { noted_->note(clock_.continuousNow()); }

void PeerLivenessWatch::startTicks(platform::ContinuousClock::duration tick) {
  std::shared_ptr<LivenessTicker> ticker;
  {
    std::lock_guard guard(lock_);
    if (ticking_) return;
    ticking_ = true;
    if (!ticker_) ticker_ = std::make_shared<LivenessTicker>(timers_, executor_);
    ticker = ticker_;
  }
  // Outside the lock: the ticker may check at once.
  ticker->add(shared_from_this(), tick);
}

asio::awaitable<void> PeerLivenessWatch::start(platform::ContinuousClock::duration tick) {
  startTicks(tick);
  co_return;
}

void PeerLivenessWatch::stopTicks() {
  std::shared_ptr<LivenessTicker> ticker;
  {
    std::lock_guard guard(lock_);
    if (!std::exchange(ticking_, false)) return;
    ticker = ticker_;
  }
  // Ticks that ended with the phone's silence leave no last check.
  if (!ticker->remove(this)) return;
  asio::post(executor_, [weak = weak_from_this()] {
    auto watch = weak.lock();
    if (!watch) return;
    bool close = false;
    watch->checkNow(close);
    if (close) platform::spawnTask(watch->executor_, closeLink(watch->link_));
  });
}

asio::awaitable<void> PeerLivenessWatch::stop() {
  stopTicks();
  co_return;
}

void PeerLivenessWatch::absorbLocked() {
  auto taken = noted_->take();
  if (taken && *taken > monitor_.lastHeard) monitor_.lastHeard = *taken;
}

bool PeerLivenessWatch::checkNow(bool& close) {
  {
    std::lock_guard guard(lock_);
    if (expired_) return false;
    absorbLocked();
    if (clock_.continuousNow() - monitor_.lastHeard < monitor_.timeout) return true;
    expired_ = true;
  }
  std::string suffix = channel_ ? " (" + *channel_ + ")" : std::string();
  platform::Logger::session().notice("Closing %{public}s%{public}s: iPhone stopped responding",
                                     link_->peerDescription(), suffix);
  close = true;
  return false;
}

void PeerLivenessWatch::absorbNow() {
  std::lock_guard guard(lock_);
  absorbLocked();
}

LivenessMonitor PeerLivenessWatch::monitorNow() {
  std::lock_guard guard(lock_);
  return monitor_;
}

}  // namespace session
