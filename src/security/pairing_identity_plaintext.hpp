#pragma once
// What a pairing phone tells the Mac about itself, sealed in identityExchange;
// the Mac answers in the same layout, without the assertion.
#include <optional>
#include <string>

#include "protocol/bytes.hpp"
#include "protocol/codec_error.hpp"

namespace security {

struct PairingIdentityPlaintext {
  protocol::Bytes publicKey;  // raw Ed25519; its length is the handshake's check
  std::string deviceName;
  std::string deviceModel;
  std::optional<protocol::Bytes> accountAssertion;

  bool operator==(const PairingIdentityPlaintext&) const = default;

  // u32-length key, u16-length name and model, then the assertion as a
  // u32-length tail when present.
  void encode(protocol::Bytes& out) const;
  // Fails only with ReadError outOfBounds or invalidUTF8. The tail is read
  // only when at least 4 bytes follow the model; anything after it is ignored.
  static protocol::CodecResult<PairingIdentityPlaintext> decode(protocol::ByteView bytes);
};

}  // namespace security
