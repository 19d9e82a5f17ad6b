/*
 * Decides which interfaces count as local networks, caches the interface list and derives the
 * network path from it.
 */
#include "anywhere/network_interfaces.hpp"

#include <algorithm>
#include <array>

namespace anywhere {

bool isLocalNetworkInterfaceName(std::string_view name) {
  static constexpr std::array<std::string_view, 7> excluded = {"lo", "tun", "wg", "tailscale", "docker", "veth", "virbr"};
  static constexpr std::array<std::string_view, 5> included = {"en", "eth", "wl", "br", "bridge"};
  for (auto prefix : excluded)
    if (name.starts_with(prefix)) return false;
  // Names match by prefix, so enp3s0 and wlan0 are accepted; a name on neither list, such as ppp0,
  // is refused.
  for (auto prefix : included)
    if (name.starts_with(prefix)) return true;
  return false;
}

std::optional<std::vector<InterfaceEntry>> CachedInterfaceList::read() const {
  std::lock_guard guard(lock_);
  const auto now = std::chrono::steady_clock::now();
  // A failed read is kept as well, as an inner none, and is not retried until maxAge passes or
  // changed() is called. The lock is held during the read, so concurrent callers wait for one
  // result.
  if (!kept_ || now - readAt_ > maxAge_) {
    kept_ = source_.read();
    readAt_ = now;
  }
  return *kept_;
}

void CachedInterfaceList::changed() const {
  std::lock_guard guard(lock_);
  kept_.reset();
  source_.changed();
}

NetworkPath networkPathFrom(const std::vector<InterfaceEntry>& entries) {
  NetworkPath path;
  for (const auto& entry : entries) {
    if (!entry.up || !entry.running || entry.loopback) continue;
    bool ipv4 = entry.family == AddressFamily::ipv4 && entry.address.size() == 4;
    bool ipv6 = entry.family == AddressFamily::ipv6 && entry.address.size() == 16;
    if (!ipv4 && !ipv6) continue;
    bool linkLocal = ipv6 && entry.address[0] == 0xFE && (entry.address[1] & 0xC0) == 0x80;
    // An interface with only a link-local IPv6 address is still listed below but does not satisfy
    // the path.
    if (ipv4 || !linkLocal) path.satisfied = true;
    if (std::find(path.availableInterfaces.begin(), path.availableInterfaces.end(), entry.name) ==
        path.availableInterfaces.end())
      path.availableInterfaces.push_back(entry.name);
  }
  return path;
}

}  // namespace anywhere
