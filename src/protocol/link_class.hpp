#pragma once
#include <cstdint>
#include <optional>

namespace protocol {

// How a link reaches the phone. The raw values travel in handshake payloads
// and enter the handshake transcript.
enum class LinkClass : std::uint8_t { lan = 1, remote = 2, relay = 3 };

inline std::optional<LinkClass> linkClassFromWireByte(std::uint8_t byte) {
  if (byte < 1 || byte > 3) return std::nullopt;
  return static_cast<LinkClass>(byte);
}

inline const char* describe(LinkClass link) {
  switch (link) {
    case LinkClass::lan: return "lan";
    case LinkClass::remote: return "remote";
    case LinkClass::relay: return "relay";
  }
  return "unknown";
}

}  // namespace protocol
