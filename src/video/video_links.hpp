#pragma once
// The open video links of every phone, the per-phone verdict derived from
// them, and the debounced screen-locked fact. Small values whose owners
// update them in line on their own thread.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "protocol/uuid.hpp"
#include "video/uptime.hpp"

namespace video {

enum class VideoPresence { none, paused, streaming };

template <typename Link>
struct DeviceVideoLinks {
  struct Entry {
    Link link;
    Nanos accepted = 0;
    bool operator==(const Entry&) const = default;
  };

  std::map<protocol::Uuid, std::map<protocol::Uuid, Entry>> links;
  std::set<protocol::Uuid> pausedLinks;

  void add(const protocol::Uuid& phone, const protocol::Uuid& linkID, Link link, Nanos accepted) {
    links[phone].insert_or_assign(linkID, Entry{std::move(link), accepted});
  }
  void pause(const protocol::Uuid& linkID) { pausedLinks.insert(linkID); }
  void resume(const protocol::Uuid& linkID) { pausedLinks.erase(linkID); }

  VideoPresence presence(const protocol::Uuid& phone) const {
    auto found = links.find(phone);
    if (found == links.end() || found->second.empty()) return VideoPresence::none;
    for (const auto& [linkID, entry] : found->second)
      if (!pausedLinks.contains(linkID)) return VideoPresence::streaming;
    return VideoPresence::paused;
  }

  // Removes the phone's other links accepted no later than the kept one; the
  // caller closes what comes back. The phone's entry stays, even if empty.
  std::vector<Link> supersede(const protocol::Uuid& phone, const protocol::Uuid& keep) {
    auto found = links.find(phone);
    if (found == links.end()) return {};
    auto kept = found->second.find(keep);
    if (kept == found->second.end()) return {};
    const Nanos keptAt = kept->second.accepted;
    return removeWhere(found->second,
                       [&](const protocol::Uuid& id, const Entry& e) { return id != keep && e.accepted <= keptAt; });
  }

  // Removes every link of the phone accepted no later than `instant`, and the
  // phone itself when none is left.
  std::vector<Link> pruneAccepted(const protocol::Uuid& phone, Nanos instant) {
    auto found = links.find(phone);
    if (found == links.end()) return {};
    auto removed = removeWhere(found->second, [&](const protocol::Uuid&, const Entry& e) { return e.accepted <= instant; });
    if (found->second.empty()) links.erase(found);
    return removed;
  }

  bool operator==(const DeviceVideoLinks&) const = default;

 private:
  template <typename Predicate>
  std::vector<Link> removeWhere(std::map<protocol::Uuid, Entry>& phoneLinks, Predicate matches) {
    std::vector<Link> removed;
    for (auto it = phoneLinks.begin(); it != phoneLinks.end();) {
      if (matches(it->first, it->second)) {
        pausedLinks.erase(it->first);
        removed.push_back(std::move(it->second.link));
        it = phoneLinks.erase(it);
      } else {
        ++it;
      }
    }
    return removed;
  }
};

// A lock or unlock notification takes effect at once; a polled probe that
// contradicts the state only after two contradictions in a row.
struct ScreenLockState {
  bool locked = false;
  int disagreeing = 0;

  static ScreenLockState start(bool probe) { return {probe, 0}; }

  // Each returns whether `locked` changed.
  bool notify(bool nowLocked) {
    const bool changed = locked != nowLocked;
    locked = nowLocked;
    disagreeing = 0;
    return changed;
  }
  bool probe(bool probed) {
    if (probed == locked) {
      disagreeing = 0;
      return false;
    }
    if (++disagreeing < 2) return false;
    locked = probed;
    disagreeing = 0;
    return true;
  }

  bool operator==(const ScreenLockState&) const = default;
};

}  // namespace video
