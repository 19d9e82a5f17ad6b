#pragma once
// The source of the reachability update a phone gets at admission. Nothing
// fills it in this system, so it stays `checking` and yields no update; the
// cloud database it would publish to is never opened on Linux (no
// provisioning profile grants the entitlement).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/reachability_payload.hpp"

namespace anywhere {

struct ReachabilitySnapshot {
  std::optional<std::string> lanIPv4Address;
  std::optional<std::string> wanIPv4Address;
  std::optional<std::uint16_t> externalPort;
  std::vector<std::string> ipv6Addresses;
  std::vector<std::string> vpnIPv4Addresses;
  bool operator==(const ReachabilitySnapshot&) const = default;
};

class ReachabilityController {
 public:
  struct Status {
    enum class Kind { active, degraded, unavailable, checking };
    Kind kind = Kind::checking;
    std::string text;  // summary or reason
    bool operator==(const Status&) const = default;
  };

  Status status() const { return status_; }
  // None until a snapshot has been published (never, in this system).
  std::optional<protocol::ReachabilityUpdatePayload> currentUpdate() const;
  bool hasDatabase() const { return false; }

  std::function<void(const protocol::ReachabilityUpdatePayload&)> onSnapshotChanged;

 private:
  Status status_;
  std::optional<ReachabilitySnapshot> lastPublishedSnapshot_;
  std::optional<std::string> wakeMACAddress_;
};

}  // namespace anywhere
