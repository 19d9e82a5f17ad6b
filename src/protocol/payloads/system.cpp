#include "protocol/payloads/system.hpp"

#include <algorithm>

#include "protocol/payloads/codec_support.hpp"

namespace protocol {
namespace {

// The smallest descriptor: two empty strings, an empty icon, the active byte.
constexpr std::size_t minDescriptorBytes = 2 + 2 + 4 + 1;

}  // namespace

void RunningApplicationsPayload::encode(Bytes& out) const {
  const std::size_t count = std::min(applications.size(), maxApplications);
  appendUInt16(out, static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& app = applications[i];
    appendLengthPrefixedString(out, app.bundleIdentifier);
    appendLengthPrefixedString(out, app.name);
    appendLengthPrefixedData(out, app.iconPNGData);
    appendBool(out, app.isActive);
  }
}

CodecResult<RunningApplicationsPayload> RunningApplicationsPayload::decode(ByteReader& reader) {
  HOST_TRY(auto count, reader.readUInt16());
  RunningApplicationsPayload payload;
  // A count the remaining bytes cannot hold must not size the allocation.
  payload.applications.reserve(std::min<std::size_t>(count, reader.remaining() / minDescriptorBytes));
  for (std::uint16_t i = 0; i < count; ++i) {
    RunningApplicationDescriptor app;
    HOST_TRY(app.bundleIdentifier, reader.readString());
    HOST_TRY(app.name, reader.readString());
    HOST_TRY(app.iconPNGData, reader.readData());
    HOST_TRY(app.isActive, reader.readBool());
    payload.applications.push_back(std::move(app));
  }
  return payload;
}

std::optional<SystemCommand> systemCommandFromWireByte(std::uint8_t byte) {
  if (byte < 1 || byte > 15) return std::nullopt;
  return static_cast<SystemCommand>(byte);
}

void SystemCommandPayload::encode(Bytes& out) const { appendUInt8(out, wireByte(command)); }

CodecResult<SystemCommandPayload> SystemCommandPayload::decode(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  auto command = systemCommandFromWireByte(byte);
  if (!command) return payload_detail::invalidEnumRawValue();
  return SystemCommandPayload{*command};
}

}  // namespace protocol
