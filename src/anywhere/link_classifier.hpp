#pragma once
// Where a direct TCP connection comes from: one of the machine's own local
// networks (lan) or anywhere else (remote). Decided once per accepted
// connection, from its address and, where that does not settle it, the
// local subnets.
#include <boost/asio/ip/tcp.hpp>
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

// Never relay. An endpoint that could not be read counts as remote.
protocol::LinkClass classify(const std::optional<boost::asio::ip::tcp::endpoint>& endpoint,
                             const std::vector<Subnet>& subnets);
// The same, reading the local subnets only for an address whose class
// depends on them (not for loopback or link-local peers).
protocol::LinkClass classify(const std::optional<boost::asio::ip::tcp::endpoint>& endpoint,
                             const InterfaceList& interfaces);
// A host given as text: a literal address is classified, a name is remote.
protocol::LinkClass classifyHost(std::string_view host, const std::vector<Subnet>& subnets);
// A raw address of 4 or 16 bytes; any other length is remote.
protocol::LinkClass classifyAddress(protocol::ByteView address, const std::vector<Subnet>& subnets);

}  // namespace anywhere::LinkClassifier
