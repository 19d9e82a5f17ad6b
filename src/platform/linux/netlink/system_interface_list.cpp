/*
 * Walks the getifaddrs list and turns each node into an InterfaceEntry with its flags, family and
 * raw address bytes. A node stands for one address, so an interface with a link, an IPv4 and an
 * IPv6 address appears three times under the same name. A failed call gives nullopt, which callers
 * can tell from an empty list.
 */
#include "platform/linux/netlink/system_interface_list.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace platform::netlink {

namespace {

protocol::Bytes bytesOf(const void* data, std::size_t size) {
  auto p = static_cast<const std::uint8_t*>(data);
  return protocol::Bytes(p, p + size);
}

// The address bytes of an IPv4 or IPv6 socket address of the given family.
protocol::Bytes ipBytes(const sockaddr* address, int family) {
  // A missing address or one of another family gives no bytes, so a netmask that is absent stays
  // empty.
  if (!address || address->sa_family != family) return {};
  if (family == AF_INET) return bytesOf(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  return bytesOf(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
}

}  // namespace

std::optional<std::vector<anywhere::InterfaceEntry>> SystemInterfaceList::read() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  // Frees the whole list on return; the entries hold copies, not pointers into it.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<anywhere::InterfaceEntry> entries;
  for (auto* ifa = list; ifa; ifa = ifa->ifa_next) {
    anywhere::InterfaceEntry entry;
    entry.name = ifa->ifa_name ? ifa->ifa_name : "";
    entry.up = (ifa->ifa_flags & IFF_UP) != 0;
    entry.running = (ifa->ifa_flags & IFF_RUNNING) != 0;
    entry.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    // An interface may have no address at all, so this test must precede the reads of sa_family.
    if (!ifa->ifa_addr) {
      entry.family = anywhere::AddressFamily::none;
    } else if (ifa->ifa_addr->sa_family == AF_INET || ifa->ifa_addr->sa_family == AF_INET6) {
      int family = ifa->ifa_addr->sa_family;
      entry.family = family == AF_INET ? anywhere::AddressFamily::ipv4 : anywhere::AddressFamily::ipv6;
      entry.address = ipBytes(ifa->ifa_addr, family);
      entry.netmask = ipBytes(ifa->ifa_netmask, family);
      // On Linux the broadcast address shares its slot with a point-to-point
      // peer; only a broadcast interface has one.
      if (family == AF_INET && (ifa->ifa_flags & IFF_BROADCAST) && ifa->ifa_broadaddr) {
        auto broadcast = ipBytes(ifa->ifa_broadaddr, AF_INET);
        // Empty bytes mean the slot held another family; broadcast is then left unset.
        if (broadcast.size() == 4) entry.broadcast = std::move(broadcast);
      }
    } else if (ifa->ifa_addr->sa_family == AF_PACKET) {
      entry.family = anywhere::AddressFamily::link;
      auto link = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
      // The length comes from the kernel and is capped at the 8 bytes sll_addr has room for;
      // Ethernet uses 6.
      entry.address = bytesOf(link->sll_addr, std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr));
    } else {
      entry.family = anywhere::AddressFamily::other;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace platform::netlink
