#include "session/peer_liveness.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "platform/log.hpp"

namespace asio = boost::asio;

namespace session {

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

PeerLivenessWatch::PeerLivenessWatch(std::shared_ptr<protocol::FrameLink> link, const platform::Clock& clock,
                                     platform::Timers& timers, platform::Executor executor,
                                     std::optional<std::string> channel, platform::ContinuousClock::duration timeout)
    : link_(std::move(link)),
      clock_(clock),
      timers_(timers),
      executor_(std::move(executor)),
      channel_(std::move(channel)),
      monitor_{timeout, clock.continuousNow()} {}

std::shared_ptr<PeerLivenessWatch> PeerLivenessWatch::makeControl(std::shared_ptr<protocol::FrameLink> link,
                                                                  const platform::Clock& clock,
                                                                  platform::Timers& timers,
                                                                  platform::Executor executor) {
  return std::make_shared<PeerLivenessWatch>(std::move(link), clock, timers, std::move(executor), std::nullopt,
                                             controlLivenessTimeout);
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

asio::awaitable<void> PeerLivenessWatch::start(platform::ContinuousClock::duration tick) {
  {
    std::lock_guard guard(lock_);
    if (task_) co_return;
  }
  // Spawned outside the lock: the task may start running at once.
  auto task = platform::spawnTask(executor_, tickLoop(weak_from_this(), timers_, tick));
  std::lock_guard guard(lock_);
  if (!task_) task_ = std::move(task);
  else task.cancel();
}

asio::awaitable<void> PeerLivenessWatch::stop() {
  platform::TaskHandle task;
  {
    std::lock_guard guard(lock_);
    task = std::exchange(task_, {});
  }
  // Outside the lock: the cancelled task may run its last check at once.
  task.cancel();
  co_return;
}

asio::awaitable<void> PeerLivenessWatch::tickLoop(std::weak_ptr<PeerLivenessWatch> weak, platform::Timers& timers,
                                                  platform::ContinuousClock::duration tick) {
  // A cancelled sleep still leads to one more check.
  co_await asio::this_coro::throw_if_cancelled(false);
  if (co_await platform::isCancelled()) co_return;
  for (;;) {
    co_await timers.sleepFor(tick);
    auto watch = weak.lock();
    if (!watch) co_return;
    bool alive = co_await watch->check();
    if (!alive || co_await platform::isCancelled()) co_return;
  }
}

void PeerLivenessWatch::absorbLocked() {
  auto taken = noted_->take();
  if (taken && *taken > monitor_.lastHeard) monitor_.lastHeard = *taken;
}

asio::awaitable<bool> PeerLivenessWatch::check() {
  auto self = shared_from_this();
  {
    std::lock_guard guard(lock_);
    if (expired_) co_return false;
    absorbLocked();
    if (clock_.continuousNow() - monitor_.lastHeard < monitor_.timeout) co_return true;
    expired_ = true;
  }
  std::string suffix = channel_ ? " (" + *channel_ + ")" : std::string();
  platform::Logger::session().notice("Closing %{public}s%{public}s: iPhone stopped responding",
                                     link_->peerDescription(), suffix);
  co_await link_->close();
  co_return false;
}

asio::awaitable<void> PeerLivenessWatch::absorbNoted() {
  std::lock_guard guard(lock_);
  absorbLocked();
  co_return;
}

asio::awaitable<LivenessMonitor> PeerLivenessWatch::monitor() {
  std::lock_guard guard(lock_);
  co_return monitor_;
}

asio::awaitable<bool> PeerLivenessWatch::expired() {
  std::lock_guard guard(lock_);
  co_return expired_;
}

}  // namespace session
