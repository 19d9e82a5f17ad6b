#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

// How the Mac can be reached and woken. Addresses are texts that this
// payload neither parses nor checks; an empty text on the wire is absent.
struct ReachabilityUpdatePayload {
  static constexpr std::size_t maxWrittenAddresses = 8;  // per list, binds the writer only

  std::optional<std::string> lanIPv4Address;
  std::optional<std::string> wanIPv4Address;
  std::optional<std::uint16_t> externalPort;
  std::vector<std::string> ipv6Addresses;
  std::vector<std::string> vpnIPv4Addresses;
  std::optional<std::string> wakeMACAddress;

  bool operator==(const ReachabilityUpdatePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<ReachabilityUpdatePayload> decode(ByteReader& reader);
};

}  // namespace protocol
