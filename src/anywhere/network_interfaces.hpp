#pragma once
// The machine's interface address list as plain values, the source that
// reads it, and the network path that watches it. The Linux implementations
// live in platform/linux/netlink; tests hand in their own list.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.hpp"

namespace anywhere {

enum class AddressFamily { none, ipv4, ipv6, link, other };

// One entry of the interface address list (one address of one interface).
struct InterfaceEntry {
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  AddressFamily family = AddressFamily::none;
  // Network byte order: 4 bytes for ipv4, 16 for ipv6; the hardware address
  // for link.
  protocol::Bytes address;
  // Same length as the address; empty when the entry has none.
  protocol::Bytes netmask;
  // IPv4 broadcast address of a broadcast-capable interface.
  std::optional<protocol::Bytes> broadcast;

  bool operator==(const InterfaceEntry&) const = default;
};

class InterfaceList {
 public:
  virtual ~InterfaceList() = default;
  // In the order the system lists them; none when the list can't be read.
  virtual std::optional<std::vector<InterfaceEntry>> read() const = 0;
  // The system says the list may have changed: a list that keeps a copy
  // reads afresh next time.
  virtual void changed() const {}
};

// The list of another source, read once and kept until the path monitor
// (fed by the system's change notices) says it changed, and for `maxAge` at
// most, so a monitor that cannot hear the system leaves it stale no longer.
// Any thread.
class CachedInterfaceList final : public InterfaceList {
 public:
  explicit CachedInterfaceList(const InterfaceList& source,
                               std::chrono::steady_clock::duration maxAge = std::chrono::seconds(10))
      : source_(source), maxAge_(maxAge) {}
  std::optional<std::vector<InterfaceEntry>> read() const override;
  void changed() const override;

 private:
  const InterfaceList& source_;
  std::chrono::steady_clock::duration maxAge_;
  mutable std::mutex lock_;
  mutable std::optional<std::optional<std::vector<InterfaceEntry>>> kept_;
  mutable std::chrono::steady_clock::time_point readAt_;
};

// A list fixed at construction, for tests and tools.
class FixedInterfaceList final : public InterfaceList {
 public:
  FixedInterfaceList() = default;
  explicit FixedInterfaceList(std::optional<std::vector<InterfaceEntry>> entries) : entries_(std::move(entries)) {}
  std::optional<std::vector<InterfaceEntry>> read() const override { return entries_; }
  void set(std::optional<std::vector<InterfaceEntry>> entries) { entries_ = std::move(entries); }

 private:
  std::optional<std::vector<InterfaceEntry>> entries_ = std::vector<InterfaceEntry>{};
};

// Whether an interface of this name is one of the machine's own local
// networks (Ethernet, Wi-Fi, bridges) rather than a tunnel, VPN, container
// or loopback interface. The one place that decides it.
bool isLocalNetworkInterfaceName(std::string_view name);

struct NetworkPath {
  // Some interface other than loopback can carry traffic.
  bool satisfied = false;
  // Names of the usable interfaces, each once, in list order.
  std::vector<std::string> availableInterfaces;

  bool operator==(const NetworkPath&) const = default;
};

// The path the interface list describes: usable interfaces are up, running,
// not loopback and carry an IPv4 or IPv6 address; the path is satisfied when
// one of them has an IPv4 address or an IPv6 address that is not link-local.
NetworkPath networkPathFrom(const std::vector<InterfaceEntry>& entries);

// Watches the network path and reports every update on its own executor.
class NetworkPathMonitor {
 public:
  using UpdateHandler = std::function<void(NetworkPath)>;
  virtual ~NetworkPathMonitor() = default;
  // Replaces the handler; set it before start.
  virtual void setUpdateHandler(UpdateHandler handler) = 0;
  // Reports the current path, then every change. Starting a running
  // monitor again changes nothing.
  virtual void start() = 0;
  virtual void cancel() = 0;
};

}  // namespace anywhere
