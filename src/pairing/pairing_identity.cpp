#include "pairing/pairing_identity.hpp"

#include "protocol/byte_codec.hpp"
#include "protocol/payloads/base64url.hpp"
#include "protocol/try.hpp"

namespace pairing {

void PairingIdentityPlaintext::encode(protocol::Bytes& out) const {
  protocol::appendLengthPrefixedData(out, publicKey);
  protocol::appendLengthPrefixedString(out, deviceName);
  protocol::appendLengthPrefixedString(out, deviceModel);
  if (accountAssertion) protocol::appendLengthPrefixedData(out, *accountAssertion);
}

protocol::CodecResult<PairingIdentityPlaintext> PairingIdentityPlaintext::decode(protocol::ByteView bytes) {
  protocol::ByteReader reader(bytes);
  PairingIdentityPlaintext identity;
  HOST_TRY(identity.publicKey, reader.readData());
  HOST_TRY(identity.deviceName, reader.readString());
  HOST_TRY(identity.deviceModel, reader.readString());
  if (reader.remaining() >= 4) {
    HOST_TRY(identity.accountAssertion, reader.readData());
  }
  return identity;
}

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
