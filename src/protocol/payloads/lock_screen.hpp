#pragma once
// Lock-screen sign-in: the phone sends the owner's password, the Mac answers
// with what became of it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/uuid.hpp"

namespace protocol {

// Holds the owner's password: deliberately has no stream operator, so no log
// line can carry it.
struct LockScreenSignInRequestPayload {
  static constexpr std::size_t maxSecretBytes = 256;

  Uuid requestID;
  Bytes secret;

  bool operator==(const LockScreenSignInRequestPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<LockScreenSignInRequestPayload> decode(ByteReader& reader);
};

struct LockScreenSignInResultPayload {
  enum class Outcome : std::uint8_t {
    unlocked = 1,
    stillLocked = 2,
    notLocked = 3,
    unavailable = 4,
    busy = 5,
    rateLimited = 6,
    notReady = 7,
    invalid = 8,
    lidClosed = 9,
  };

  Uuid requestID;
  Outcome outcome = Outcome::unavailable;
  std::uint16_t retryAfterSeconds = 0;  // meaningful only with rateLimited

  bool operator==(const LockScreenSignInResultPayload&) const = default;
  void encode(Bytes& out) const;
  // An unknown outcome byte reads as `unavailable`; never fails on it.
  static CodecResult<LockScreenSignInResultPayload> decode(ByteReader& reader);
};

std::optional<LockScreenSignInResultPayload::Outcome> lockScreenSignInOutcomeFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(LockScreenSignInResultPayload::Outcome outcome) {
  return static_cast<std::uint8_t>(outcome);
}
// The case name ("unlocked", "rateLimited", ...), for log lines.
const char* describe(LockScreenSignInResultPayload::Outcome outcome);

}  // namespace protocol
