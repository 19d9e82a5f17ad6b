#pragma once
// What a pairing phone tells the Mac about itself (sealed in identityExchange),
// and the link the Mac offers for scanning while it shows a pairing code.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/uuid.hpp"
#include "security/pairing_identity_plaintext.hpp"

namespace pairing {

using PairingIdentityPlaintext = security::PairingIdentityPlaintext;

struct PairingQRPayload {
  static constexpr std::size_t fingerprintLength = 16;

  protocol::Uuid macID;
  std::string code;
  std::optional<protocol::Bytes> macKeyFingerprint;

  bool operator==(const PairingQRPayload&) const = default;

  // Exactly six ASCII digits.
  static bool isValidCode(std::string_view text);
  // None unless the code is valid and the fingerprint has 16 bytes: the Mac
  // then shows no QR code.
  static std::optional<PairingQRPayload> make(const protocol::Uuid& macID, std::string_view code,
                                              protocol::ByteView macKeyFingerprint);

  // "mactavrin://pair?v=2&mac=…&code=…&k=…" with the fingerprint in base64url;
  // version 1 (no "k") without a fingerprint.
  std::string url() const;
};

}  // namespace pairing
