// The indicator's and the reconnecting windows' timers are one each, however
// many phones they time.
#include "session/published_peers.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "platform/executor.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"

namespace session {

namespace asio = boost::asio;
using protocol::Uuid;

struct PublishedPeerTimers {
  static asio::awaitable<void> clearConnectingLater(std::weak_ptr<PublishedPeers> weak, platform::Timers& timers);
  static asio::awaitable<void> endReconnectingWindows(std::weak_ptr<PublishedPeers> weak, platform::Timers& timers);
};

PublishedPeers::PublishedPeers(boost::asio::any_io_executor executor, platform::Timers& timers)
    : executor_(std::move(executor)), timers_(timers), clock_(timers.clock()) {}

void PublishedPeers::willChange(Property property) {
  for (const auto& observer : observers_) observer(property);
}

void PublishedPeers::setAdvertising(bool advertising) {
  if (isAdvertising_ == advertising) return;
  willChange(Property::isAdvertising);
  isAdvertising_ = advertising;
}

void PublishedPeers::setLastError(std::optional<std::string> error) {
  if (lastError_ == error) return;
  willChange(Property::lastError);
  lastError_ = std::move(error);
}

void PublishedPeers::setConnectingPeer(std::optional<Uuid> id) {
  if (connectingPeer_ == id) return;
  willChange(Property::connectingPeer);
  connectingPeer_ = id;
}

void PublishedPeers::clearConnecting() { setConnectingPeer(std::nullopt); }

void PublishedPeers::eraseReconnecting(const Uuid& id) {
  reconnectingDue_.erase(id);
  if (!reconnectingPeers_.contains(id)) return;
  willChange(Property::reconnectingPeers);
  reconnectingPeers_.erase(id);
}

void PublishedPeers::markConnecting(const Uuid& id, bool trusted) {
  if (!trusted) return;
  for (const auto& peer : connectedPeers_)
    if (peer.id == id) return;
  // A further hello of the phone already shown does not extend its time.
  if (connectingPeer_ != id) connectingSince_ = clock_.continuousNow();
  setConnectingPeer(id);
  if (connectingTimed_) return;
  connectingTimed_ = true;
  platform::spawnTask(executor_, PublishedPeerTimers::clearConnectingLater(weak_from_this(), timers_));
}

// Sleeps until the shown phone's limit, again when another phone (or the
// same one after a clear) began showing meanwhile; ends once nothing shows.
asio::awaitable<void> PublishedPeerTimers::clearConnectingLater(std::weak_ptr<PublishedPeers> weak,
                                                                platform::Timers& timers) {
  platform::ContinuousClock::duration wait = connectingIndicatorLimit;
  for (;;) {
    auto sleep = timers.sleepFor(wait);
    auto result = co_await std::move(sleep);
    auto self = weak.lock();
    if (!self) co_return;
    const auto due = self->connectingSince_ + connectingIndicatorLimit;
    const auto now = self->clock_.continuousNow();
    if (result != platform::SleepResult::elapsed || !self->connectingPeer_ || now >= due) {
      // Decided on the manager's executor, so the next hello starts a timer.
      self->connectingTimed_ = false;
      if (result == platform::SleepResult::elapsed) self->setConnectingPeer(std::nullopt);
      co_return;
    }
    wait = due - now;
  }
}

void PublishedPeers::publishConnected(const Uuid& id, const std::string& name, const std::string& model,
                                      protocol::LinkClass link) {
  ConnectedPeer peer{id, name, model, clock_.wallNow(), ConnectionState::connected, link};
  willChange(Property::connectedPeers);
  std::erase_if(connectedPeers_, [&](const ConnectedPeer& p) { return p.id == peer.id; });
  connectedPeers_.push_back(peer);
  eraseReconnecting(peer.id);
  if (connectingPeer_ == peer.id) setConnectingPeer(std::nullopt);
  platform::Logger::session().info("Authenticated session with %{public}s", name);
}

void PublishedPeers::publishVideo(std::map<Uuid, VideoPresence> presence) {
  if (presence == peerVideo_) return;
  willChange(Property::peerVideo);
  peerVideo_ = std::move(presence);
}

void PublishedPeers::removeConnected(const Uuid& id) {
  if (std::none_of(connectedPeers_.begin(), connectedPeers_.end(), [&](const ConnectedPeer& p) { return p.id == id; }))
    return;
  willChange(Property::connectedPeers);
  std::erase_if(connectedPeers_, [&](const ConnectedPeer& p) { return p.id == id; });
}

void PublishedPeers::markReconnecting(const Uuid& id) {
  const auto deadline =
      clock_.wallNow() + std::chrono::duration_cast<platform::WallClock::duration>(reconnectWindow);
  willChange(Property::reconnectingPeers);
  reconnectingPeers_[id] = deadline;
  reconnectingDue_[id] = clock_.continuousNow() + reconnectWindow;
  if (reconnectingTimed_) return;
  reconnectingTimed_ = true;
  platform::spawnTask(executor_, PublishedPeerTimers::endReconnectingWindows(weak_from_this(), timers_));
}

// Ends the windows that are due, then sleeps until the next one is; stops
// once none is left. Every window is the same length, so one marked later
// never ends before the one the timer sleeps for.
asio::awaitable<void> PublishedPeerTimers::endReconnectingWindows(std::weak_ptr<PublishedPeers> weak,
                                                                  platform::Timers& timers) {
  for (;;) {
    platform::ContinuousClock::duration wait{};
    {
      auto self = weak.lock();
      if (!self) co_return;
      const auto now = self->clock_.continuousNow();
      std::vector<Uuid> ended;
      std::optional<platform::ContinuousClock::time_point> next;
      for (const auto& [id, due] : self->reconnectingDue_) {
        if (due <= now) ended.push_back(id);
        else if (!next || due < *next) next = due;
      }
      for (const auto& id : ended) self->eraseReconnecting(id);
      if (!next) {
        self->reconnectingTimed_ = false;
        co_return;
      }
      wait = *next - now;
    }
    auto sleep = timers.sleepFor(wait);
    auto result = co_await std::move(sleep);
    if (result != platform::SleepResult::elapsed) {
      if (auto self = weak.lock()) self->reconnectingTimed_ = false;
      co_return;
    }
  }
}

}  // namespace session
