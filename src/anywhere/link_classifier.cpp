/*
 * Sorts a peer address into lan or remote in two stages. The address is first judged by its own
 * form, which may also rewrite an IPv4-mapped address to four bytes; what remains open is compared
 * with the subnets of the local interfaces. Those subnets arrive through a callback, so the
 * interface list is read only when the second stage runs.
 */
#include "anywhere/link_classifier.hpp"

#include <algorithm>
#include <string>

namespace anywhere::LinkClassifier {

namespace asio = boost::asio;
using protocol::LinkClass;

std::vector<Subnet> localSubnets(const InterfaceList& interfaces) {
  std::vector<Subnet> subnets;
  auto entries = interfaces.read();
  if (!entries) return subnets;
  for (const auto& entry : *entries) {
    if (!entry.up || entry.loopback || !isLocalNetworkInterfaceName(entry.name)) continue;
    std::size_t size = entry.family == AddressFamily::ipv4 ? 4 : entry.family == AddressFamily::ipv6 ? 16 : 0;
    // An entry of another family gets size 0 and is dropped. The rest must have address and mask
    // of the full length, since the two are later compared byte by byte.
    if (size == 0 || entry.address.size() != size || entry.netmask.size() != size) continue;
    subnets.push_back({entry.address, entry.netmask});
  }
  return subnets;
}

namespace {

// The class the address alone settles; otherwise none, and `address` is
// left as the bytes to match against the subnets.
std::optional<LinkClass> settledByAddress(protocol::ByteView& address) {
  if (address.size() == 16) {
    // Link-local fe80::/10: the top ten bits are fixed, so the second byte runs from 0x80 to 0xBF.
    if (address[0] == 0xFE && address[1] >= 0x80 && address[1] <= 0xBF) return LinkClass::lan;
    bool leadingZeros = std::all_of(address.begin(), address.begin() + 10, [](auto b) { return b == 0; });
    if (leadingZeros && address[10] == 0xFF && address[11] == 0xFF) {
      address = address.subspan(12);
      return settledByAddress(address);
    }
    if (leadingZeros && address[10] == 0 && address[11] == 0 &&
        std::all_of(address.begin() + 12, address.begin() + 15, [](auto b) { return b == 0; }) && address[15] == 1)
      return LinkClass::remote;
  } else if (address.size() == 4) {
    if (address[0] == 127) return LinkClass::remote;
  } else {
    return LinkClass::remote;
  }
  return std::nullopt;
}

LinkClass bySubnets(protocol::ByteView address, const std::vector<Subnet>& subnets) {
  for (const auto& subnet : subnets) {
    if (subnet.address.size() != address.size() || subnet.mask.size() != address.size()) continue;
    bool inside = true;
    for (std::size_t i = 0; i < address.size() && inside; ++i)
      inside = ((subnet.address[i] ^ address[i]) & subnet.mask[i]) == 0;
    if (inside) return LinkClass::lan;
  }
  return LinkClass::remote;
}

protocol::Bytes endpointBytes(const asio::ip::address& address) {
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    return protocol::Bytes(bytes.begin(), bytes.end());
  }
  auto bytes = address.to_v6().to_bytes();
  return protocol::Bytes(bytes.begin(), bytes.end());
}

}  // namespace

LinkClass classifyAddress(protocol::ByteView address, const std::function<std::vector<Subnet>()>& subnets) {
  if (auto settled = settledByAddress(address)) return *settled;
  return bySubnets(address, subnets());
}

LinkClass classify(const std::optional<asio::ip::tcp::endpoint>& endpoint, const InterfaceList& interfaces) {
  if (!endpoint) return LinkClass::remote;
  const auto bytes = endpointBytes(endpoint->address());
  return classifyAddress(bytes, [&interfaces] { return localSubnets(interfaces); });
}

}  // namespace anywhere::LinkClassifier
