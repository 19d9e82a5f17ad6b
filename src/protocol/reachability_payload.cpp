#include "protocol/reachability_payload.hpp"

#include <algorithm>

#include "protocol/try.hpp"

namespace protocol {

namespace {

void appendOptionalText(Bytes& out, const std::optional<std::string>& text) {
  appendLengthPrefixedString(out, text.value_or(std::string()));
}

void appendAddressList(Bytes& out, const std::vector<std::string>& addresses) {
  auto count = std::min(addresses.size(), ReachabilityUpdatePayload::maxWrittenAddresses);
  appendUInt8(out, static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) appendLengthPrefixedString(out, addresses[i]);
}

ReadResult<std::optional<std::string>> readOptionalText(ByteReader& reader) {
  HOST_TRY(auto text, reader.readString());
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

ReadResult<std::vector<std::string>> readAddressList(ByteReader& reader) {
  HOST_TRY(auto count, reader.readUInt8());
  std::vector<std::string> addresses;
  for (std::uint8_t i = 0; i < count; ++i) {
    HOST_TRY(auto address, reader.readString());
    addresses.push_back(std::move(address));
  }
  return addresses;
}

}  // namespace

void ReachabilityUpdatePayload::encode(Bytes& out) const {
  appendOptionalText(out, lanIPv4Address);
  appendOptionalText(out, wanIPv4Address);
  appendBool(out, externalPort.has_value());
  appendUInt16(out, externalPort.value_or(0));
  appendAddressList(out, ipv6Addresses);
  appendAddressList(out, vpnIPv4Addresses);
  appendOptionalText(out, wakeMACAddress);
}

CodecResult<ReachabilityUpdatePayload> ReachabilityUpdatePayload::decode(ByteReader& reader) {
  ReachabilityUpdatePayload payload;
  HOST_TRY(payload.lanIPv4Address, readOptionalText(reader));
  HOST_TRY(payload.wanIPv4Address, readOptionalText(reader));
  HOST_TRY(auto hasPort, reader.readBool());
  HOST_TRY(auto port, reader.readUInt16());
  if (hasPort) payload.externalPort = port;
  HOST_TRY(payload.ipv6Addresses, readAddressList(reader));
  // The VPN list and the wake address form an optional tail.
  if (reader.remaining() >= 3) {
    HOST_TRY(payload.vpnIPv4Addresses, readAddressList(reader));
  }
  if (reader.remaining() >= 2) {
    HOST_TRY(payload.wakeMACAddress, readOptionalText(reader));
  }
  return payload;
}

}  // namespace protocol
