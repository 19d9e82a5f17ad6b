/*
 * Checks the parts of a pairing link, a six-digit code and a fixed-length key fingerprint, and
 * writes them out as a URL.
 */
#include "pairing/pairing_identity.hpp"

#include "protocol/payloads/base64url.hpp"

namespace pairing {

bool PairingQRPayload::isValidCode(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<PairingQRPayload> PairingQRPayload::make(const protocol::Uuid& macID, std::string_view code,
                                                       protocol::ByteView macKeyFingerprint) {
  if (!isValidCode(code) || macKeyFingerprint.size() != fingerprintLength) return std::nullopt;
  return PairingQRPayload{macID, std::string(code),
                          protocol::Bytes(macKeyFingerprint.begin(), macKeyFingerprint.end())};
}

std::string PairingQRPayload::url() const {
  // This test and the one before the k field must stay the same, so that v=2 goes with a k and v=1
  // without. A code from make is digits only and needs no escaping.
  std::string text = macKeyFingerprint ? "mactavrin://pair?v=2&mac=" : "mactavrin://pair?v=1&mac=";
  text += macID.uuidString();
  text += "&code=";
  text += code;
  if (macKeyFingerprint) {
    text += "&k=";
    text += protocol::base64URLEncode(*macKeyFingerprint);
  }
  return text;
}

}  // namespace pairing
