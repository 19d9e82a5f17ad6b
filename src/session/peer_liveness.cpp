#include "session/peer_liveness.hpp"

#include <boost/asio/this_coro.hpp>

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
      executor_(executor),
      strand_(platform::makeStrand(executor)),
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
  auto self = shared_from_this();
  co_await platform::runOn(strand_, [](std::shared_ptr<PeerLivenessWatch> w,
                                       platform::ContinuousClock::duration t) -> asio::awaitable<void> {
    if (w->task_) co_return;
    w->task_ = platform::spawnTask(w->executor_, tickLoop(w, w->timers_, t));
  }(self, tick));
}

asio::awaitable<void> PeerLivenessWatch::stop() {
  auto self = shared_from_this();
  co_await platform::runOn(strand_, [](std::shared_ptr<PeerLivenessWatch> w) -> asio::awaitable<void> {
    w->task_.cancel();
    w->task_ = {};
    co_return;
  }(self));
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

void PeerLivenessWatch::absorbOnStrand() {
  auto taken = noted_->take();
  if (taken && *taken > monitor_.lastHeard) monitor_.lastHeard = *taken;
}

asio::awaitable<bool> PeerLivenessWatch::checkOnStrand() {
  if (expired_) co_return false;
  absorbOnStrand();
  auto now = clock_.continuousNow();
  if (now - monitor_.lastHeard < monitor_.timeout) co_return true;
  expired_ = true;
  std::string suffix = channel_ ? " (" + *channel_ + ")" : std::string();
  platform::Logger::session().notice("Closing %{public}s%{public}s: iPhone stopped responding",
                                     link_->peerDescription(), suffix);
  co_await link_->close();
  co_return false;
}

asio::awaitable<bool> PeerLivenessWatch::check() {
  auto self = shared_from_this();
  co_return co_await platform::runOn(strand_, [](std::shared_ptr<PeerLivenessWatch> w) -> asio::awaitable<bool> {
    co_return co_await w->checkOnStrand();
  }(self));
}

asio::awaitable<void> PeerLivenessWatch::absorbNoted() {
  auto self = shared_from_this();
  co_await platform::runOn(strand_, [](std::shared_ptr<PeerLivenessWatch> w) -> asio::awaitable<void> {
    w->absorbOnStrand();
    co_return;
  }(self));
}

asio::awaitable<LivenessMonitor> PeerLivenessWatch::monitor() {
  auto self = shared_from_this();
  co_return co_await platform::runOn(strand_, [](std::shared_ptr<PeerLivenessWatch> w) -> asio::awaitable<LivenessMonitor> {
    co_return w->monitor_;
  }(self));
}

asio::awaitable<bool> PeerLivenessWatch::expired() {
  auto self = shared_from_this();
  co_return co_await platform::runOn(strand_, [](std::shared_ptr<PeerLivenessWatch> w) -> asio::awaitable<bool> {
    co_return w->expired_;
  }(self));
}

}  // namespace session
