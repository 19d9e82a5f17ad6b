#pragma once
// The host's book of its phones' links: each phone's control route, which
// connection last carried a takeover line, the class of each served control
// connection, the connections that said they are closing or had an Anywhere
// link signed, and every admitted video link.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "protocol/link_class.hpp"
#include "protocol/uuid.hpp"
#include "session/connected_peer.hpp"
#include "session/takeover_order.hpp"

namespace protocol {
class FrameLink;
}
namespace security {
class SecureChannel;
}

namespace session {

class AgentRelayConnection;

class LinkBook {
 public:
  using ControlRoutes = ControlRouteTable<security::SecureChannel, AgentRelayConnection>;
  using Route = ControlRoutes::Route;
  using VideoLinks = DeviceVideoLinks<std::shared_ptr<protocol::FrameLink>>;

  ControlRoutes& controlRoutes() { return controlRoutes_; }
  const ControlRoutes& controlRoutes() const { return controlRoutes_; }
  TakeoverOrder& takeoverOrder() { return takeoverOrder_; }
  const TakeoverOrder& takeoverOrder() const { return takeoverOrder_; }
  VideoLinks& videoLinks() { return videoLinks_; }
  const VideoLinks& videoLinks() const { return videoLinks_; }

  // A control connection is served from its admission until its end begins;
  // then its class and its Anywhere signature are gone.
  void openControl(const protocol::Uuid& connection, protocol::LinkClass link);
  void endControl(const protocol::Uuid& connection);
  bool isServed(const protocol::Uuid& connection) const { return linkByConnection_.contains(connection); }
  std::optional<protocol::LinkClass> linkClass(const protocol::Uuid& connection) const;
  // A connection not served (any more) counts as direct.
  bool isDirect(const protocol::Uuid& connection) const;

  // The phone said it is closing this connection: no reconnecting window.
  void noteClosing(const protocol::Uuid& connection) { closingConnections_.insert(connection); }
  bool takeClosing(const protocol::Uuid& connection) { return closingConnections_.erase(connection) > 0; }
  // An Anywhere link response was signed on this connection; its commit
  // counts once.
  void noteSigned(const protocol::Uuid& connection) { anywhereSigned_.insert(connection); }
  bool takeSigned(const protocol::Uuid& connection) { return anywhereSigned_.erase(connection) > 0; }

  std::size_t linkClassCount() const { return linkByConnection_.size(); }
  std::size_t closingConnectionCount() const { return closingConnections_.size(); }
  std::size_t anywhereSignedCount() const { return anywhereSigned_.size(); }

 private:
  ControlRoutes controlRoutes_;
  TakeoverOrder takeoverOrder_;
  std::map<protocol::Uuid, protocol::LinkClass> linkByConnection_;
  std::set<protocol::Uuid> closingConnections_;
  std::set<protocol::Uuid> anywhereSigned_;
  VideoLinks videoLinks_;
};

}  // namespace session
