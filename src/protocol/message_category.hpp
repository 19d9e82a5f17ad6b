/*
 * Turns a raw category byte into a typed value, or into nothing when no category has that number.
 */
#pragma once
#include <cstdint>
#include <optional>

namespace protocol {

// Raw values are the category bytes on the wire.
enum class MessageCategory : std::uint8_t {
  authentication = 1,
  session = 2,
  video = 3,
  input = 4,
  keyboard = 5,
  clipboard = 6,
  file = 7,
  system = 8,
  heartbeat = 9,
  quality = 10,
  agent = 11,
  anywhere = 12,
  profile = 13,
  presence = 14,
  lockScreen = 15,
};

inline std::optional<MessageCategory> messageCategoryFromWireByte(std::uint8_t byte) {
  // The enumerators run from 1 to 15 without a gap, so two bounds suffice; adding a sixteenth
  // means raising the upper one.
  if (byte < 1 || byte > 15) return std::nullopt;
  return static_cast<MessageCategory>(byte);
}

const char* describe(MessageCategory category);

}  // namespace protocol
