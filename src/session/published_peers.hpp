#pragma once
// What the window shows of the phones: which are connected, which one is
// connecting, which may come back within their reconnecting window, and
// their video, with whether the Mac is advertising and its last error.
//
// Runs on the host executor given at construction; every change is announced
// to the observers before it takes effect.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/link_class.hpp"
#include "protocol/uuid.hpp"
#include "session/connected_peer.hpp"

namespace platform {
class Timers;
}

namespace session {

// The wake-retry delays (0.25, 1, 2, 4, 8, 15 s) plus 90 s.
inline constexpr std::chrono::milliseconds reconnectWindow{120'250};
inline constexpr std::chrono::seconds connectingIndicatorLimit{20};

class PublishedPeers : public std::enable_shared_from_this<PublishedPeers> {
 public:
  enum class Property { connectedPeers, isAdvertising, lastError, reconnectingPeers, peerVideo, connectingPeer };
  using Observer = std::function<void(Property)>;

  PublishedPeers(boost::asio::any_io_executor executor, platform::Timers& timers);

  const std::vector<ConnectedPeer>& connectedPeers() const { return connectedPeers_; }
  bool isAdvertising() const { return isAdvertising_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::map<protocol::Uuid, platform::WallClock::time_point>& reconnectingPeers() const {
    return reconnectingPeers_;
  }
  const std::map<protocol::Uuid, VideoPresence>& peerVideo() const { return peerVideo_; }
  const std::optional<protocol::Uuid>& connectingPeer() const { return connectingPeer_; }
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

  void setAdvertising(bool advertising);
  void setLastError(std::optional<std::string> error);

  // Shown until the phone connects or its indicator's limit passes; only a
  // phone trusted at its hello and not connected already.
  void markConnecting(const protocol::Uuid& id, bool trusted);
  void clearConnecting();
  void publishConnected(const protocol::Uuid& id, const std::string& name, const std::string& model,
                        protocol::LinkClass link);
  void removeConnected(const protocol::Uuid& id);
  void markReconnecting(const protocol::Uuid& id);
  void eraseReconnecting(const protocol::Uuid& id);
  void publishVideo(std::map<protocol::Uuid, VideoPresence> presence);

 private:
  friend struct PublishedPeerTimers;

  void willChange(Property property);
  void setConnectingPeer(std::optional<protocol::Uuid> id);

  boost::asio::any_io_executor executor_;
  platform::Timers& timers_;
  const platform::Clock& clock_;

  std::vector<ConnectedPeer> connectedPeers_;
  bool isAdvertising_ = false;
  std::optional<std::string> lastError_;
  std::map<protocol::Uuid, platform::WallClock::time_point> reconnectingPeers_;
  // When each phone's reconnecting window ends, and whether the one timer
  // that ends them runs: a drop or a return changes only these entries,
  // rather than starting or cancelling a sleep of its own.
  std::map<protocol::Uuid, platform::ContinuousClock::time_point> reconnectingDue_;
  bool reconnectingTimed_ = false;
  std::map<protocol::Uuid, VideoPresence> peerVideo_;
  std::optional<protocol::Uuid> connectingPeer_;
  // When the indicator began showing connectingPeer_, and the one timer that
  // ends it: one for the one indicator, rather than a sleep of the whole
  // limit held for every hello.
  platform::ContinuousClock::time_point connectingSince_{};
  bool connectingTimed_ = false;
  std::vector<Observer> observers_;
};

}  // namespace session
