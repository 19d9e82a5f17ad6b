#pragma once
// The machine's primary local interface (published in the Bonjour TXT
// record so a phone can find and wake it) and its mesh-VPN addresses (the
// listener rebuilds itself when they change).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anywhere/network_interfaces.hpp"
#include "protocol/bytes.hpp"

namespace anywhere::LocalNetworkInfo {

struct InterfaceDetails {
  std::string name;
  std::string ipv4Address;
  std::optional<std::string> broadcastAddress;
  // Six bytes as lower-case hex pairs joined by ":".
  std::optional<std::string> macAddress;

  bool operator==(const InterfaceDetails&) const = default;
};

// The first local-network interface that is up, running, not loopback and
// has an IPv4 address; later ones are not tried.
std::optional<InterfaceDetails> primaryInterface(const InterfaceList& interfaces);

// IPv4 addresses in 100.64.0.0/10 on interfaces that are up and not loopback
// (any name), each once, in list order; empty when the list can't be read.
std::vector<std::string> meshVPNAddresses(const InterfaceList& interfaces);

// Dotted or colon form of a 4- or 16-byte address; none for other lengths.
std::optional<std::string> numericHost(protocol::ByteView address);

// None unless the hardware address has exactly six bytes.
std::optional<std::string> macAddressString(const std::optional<protocol::Bytes>& hardwareAddress);

}  // namespace anywhere::LocalNetworkInfo

namespace anywhere {

bool isMeshVPNAddress(std::string_view text);

// The bytes before the first zero byte (all of them when there is none), as
// UTF-8 with invalid sequences replaced.
std::string stringFromFixedCString(protocol::ByteView buffer);

}  // namespace anywhere
