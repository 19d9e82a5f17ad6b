#pragma once
// Where a direct TCP connection comes from: one of the machine's own local
// networks (lan) or anywhere else (remote). Decided once per accepted
// connection, from its address and, where that does not settle it, the
// local subnets.
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "anywhere/network_interfaces.hpp"
#include "protocol/bytes.hpp"
#include "protocol/link_class.hpp"

namespace anywhere::LinkClassifier {

struct Subnet {
  protocol::Bytes address;  // 4 or 16 bytes, network byte order
  protocol::Bytes mask;     // same length

  bool operator==(const Subnet&) const = default;
};

// Addresses and masks of the local-network interfaces that are up and not
// loopback, in list order; empty when the list can't be read.
std::vector<Subnet> localSubnets(const InterfaceList& interfaces);

// Never relay. An endpoint that could not be read counts as remote. The
// local subnets are read only for an address whose class depends on them
// (not for loopback or link-local peers).
protocol::LinkClass classify(const std::optional<boost::asio::ip::tcp::endpoint>& endpoint,
                             const InterfaceList& interfaces);
// A raw address of 4 or 16 bytes (any other length is remote), against the
// subnets `subnets` yields when asked.
protocol::LinkClass classifyAddress(protocol::ByteView address, const std::function<std::vector<Subnet>()>& subnets);

}  // namespace anywhere::LinkClassifier
