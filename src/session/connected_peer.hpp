/*
 * Keeps track of which control connection speaks for each phone and which video links it holds, as
 * plain values without locks or I/O. Both tables are keyed by phone first; a connection ID then
 * tells whether the caller still owns what it acts on. A route or link that is replaced,
 * superseded or ended leaves its table and is, as a rule, handed back, and closing it is left to
 * the caller. Accepted instants decide which video links belong to an ending session and which to
 * a newer one.
 */
#pragma once
// The value types that describe the phones a session serves: what the
// window lists, what a control loop knows of its phone, the control route
// of each phone and the video links it holds.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/bytes.hpp"
#include "protocol/link_class.hpp"
#include "protocol/uuid.hpp"
#include "video/video_links.hpp"

namespace session {

enum class ConnectionState { searching, available, connecting, connected, offline, authenticationFailed, reconnecting };

struct ConnectedPeer {
  protocol::Uuid id;
  std::string name;
  std::string model;
  platform::WallClock::time_point connectedAt{};
  ConnectionState state = ConnectionState::connected;
  std::optional<protocol::LinkClass> link;

  bool operator==(const ConnectedPeer&) const = default;
};

struct AuthenticatedPeer {
  protocol::Uuid deviceID;
  std::string name;
  protocol::Bytes publicKey;
  protocol::LinkClass link = protocol::LinkClass::lan;
};

using video::VideoPresence;

// At most one route per phone: a newer control connection replaces the
// older one's, and whoever acts for a connection checks the route is still
// that connection's.
template <typename Channel, typename Relay>
struct ControlRouteTable {
  struct Route {
    protocol::Uuid connection;
    std::shared_ptr<Channel> channel;
    std::string agentDeviceID;
    std::shared_ptr<Relay> relay;
  };

  std::map<protocol::Uuid, Route> routes;

  // Returns a copy whose shared pointers stay good after the table changes. With connection B
  // installed over A, asking for A gives nothing and asking for B gives B's route.
  std::optional<Route> route(const protocol::Uuid& device, const protocol::Uuid& connection) const {
    auto found = routes.find(device);
    if (found == routes.end() || found->second.connection != connection) return std::nullopt;
    return found->second;
  }
  std::optional<Route> route(const protocol::Uuid& device) const {
    auto found = routes.find(device);
    if (found == routes.end()) return std::nullopt;
    return found->second;
  }
  // False also for a phone with no route at all, so this is not the opposite of route().
  bool isReplaced(const protocol::Uuid& device, const protocol::Uuid& connection) const {
    auto found = routes.find(device);
    return found != routes.end() && found->second.connection != connection;
  }
  std::optional<Route> install(Route route, const protocol::Uuid& device) {
    std::optional<Route> replaced;
    // Moved out before insert_or_assign overwrites the entry, so the caller gets the old route and
    // can close its relay.
    if (auto found = routes.find(device); found != routes.end()) replaced = std::move(found->second);
    routes.insert_or_assign(device, std::move(route));
    return replaced;
  }
  // A connection that ends late can't take away the route of the one that replaced it: the IDs
  // differ and nothing is removed.
  std::optional<Route> removeRoute(const protocol::Uuid& device, const protocol::Uuid& ifConnection) {
    auto found = routes.find(device);
    if (found == routes.end() || found->second.connection != ifConnection) return std::nullopt;
    Route removed = std::move(found->second);
    routes.erase(found);
    return removed;
  }
};

// Every admitted video link of every phone with the instant it was accepted
// (continuous clock), and which ones the phone paused.
template <typename Link>
struct DeviceVideoLinks {
  using Instant = platform::ContinuousClock::time_point;
  struct Entry {
    Link link;
    Instant accepted{};
  };

  std::map<protocol::Uuid, std::map<protocol::Uuid, Entry>> links;
  // Connection IDs of all phones together; removeWhere erases an ID along with its link.
  std::set<protocol::Uuid> pausedLinks;

  void add(Link link, const protocol::Uuid& connection, const protocol::Uuid& device, Instant accepted) {
    links[device].insert_or_assign(connection, Entry{std::move(link), accepted});
  }

  // One link that isn't paused is enough: with two links and one paused the phone is streaming,
  // with both paused it is paused.
  VideoPresence presence(const protocol::Uuid& device) const {
    auto found = links.find(device);
    if (found == links.end() || found->second.empty()) return VideoPresence::none;
    for (const auto& [connection, entry] : found->second)
      if (!pausedLinks.contains(connection)) return VideoPresence::streaming;
    return VideoPresence::paused;
  }

  // Needs the kept link in the table already, or nothing is removed. With links accepted at 10, 20
  // and 30, keeping the one from 20 removes only the one from 10; another accepted at 20 would go
  // too.
  std::vector<Link> supersede(const protocol::Uuid& device, const protocol::Uuid& keeping) {
    auto found = links.find(device);
    if (found == links.end()) return {};
    auto kept = found->second.find(keeping);
    if (kept == found->second.end()) return {};
    const Instant keptAt = kept->second.accepted;
    return removeWhere(device, [&](const protocol::Uuid& id, const Entry& e) { return id != keeping && e.accepted <= keptAt; });
  }

  // With the limit 20, links accepted at 10 and 20 go and one accepted at 21 stays.
  std::vector<Link> endAll(const protocol::Uuid& device, Instant acceptedAtOrBefore) {
    return removeWhere(device, [&](const protocol::Uuid&, const Entry& e) { return e.accepted <= acceptedAtOrBefore; });
  }

  void remove(const protocol::Uuid& connection, const protocol::Uuid& device) {
    removeWhere(device, [&](const protocol::Uuid& id, const Entry&) { return id == connection; });
  }

  // A phone whose last link was removed is missing from the map rather than listed as none,
  // because removeWhere drops emptied entries.
  std::map<protocol::Uuid, VideoPresence> presenceMap() const {
    std::map<protocol::Uuid, VideoPresence> result;
    for (const auto& [device, entries] : links) result[device] = presence(device);
    return result;
  }

  std::size_t linkCount() const {
    std::size_t count = 0;
    for (const auto& [device, entries] : links) count += entries.size();
    return count;
  }

 private:
  // Drops the device's entry once it is empty.
  template <typename Predicate>
  std::vector<Link> removeWhere(const protocol::Uuid& device, Predicate matches) {
    auto found = links.find(device);
    if (found == links.end()) return {};
    std::vector<Link> removed;
    for (auto it = found->second.begin(); it != found->second.end();) {
      if (matches(it->first, it->second)) {
        // The mark and the link are taken while the iterator is valid; erase then supplies the
        // next one.
        pausedLinks.erase(it->first);
        removed.push_back(std::move(it->second.link));
        it = found->second.erase(it);
      } else {
        ++it;
      }
    }
    if (found->second.empty()) links.erase(found);
    return removed;
  }
};

}  // namespace session
