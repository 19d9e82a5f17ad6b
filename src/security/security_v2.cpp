/*
 * Turns a handshake into bytes, tags and keys. A transcript is serialized and hashed, the X25519
 * agreement gives the secret, and the two feed HKDF as salt and key material, with a label
 * choosing what comes out: traffic keys, a pairing confirmation key or a finished tag. Nothing is
 * kept between calls, so the caller carries the secret and the hash from step to step. Both ends
 * must pass identical inputs, since a single differing byte gives unrelated results.
 */
#include "security/security_v2.hpp"

#include <algorithm>

#include "protocol/byte_codec.hpp"

namespace security::SecurityV2 {

namespace {

// The label goes in front with no length of its own, so the fixed label texts alone keep one use
// apart from another.
Bytes labelled(std::string_view label, ByteView data) {
  Bytes out;
  out.reserve(label.size() + data.size());
  protocol::appendRaw(out, protocol::asBytes(label));
  protocol::appendRaw(out, data);
  return out;
}

std::string_view confirmLabel(Role role) { return role == Role::mac ? Label::macConfirm : Label::phoneConfirm; }

}  // namespace

Bytes Transcript::bytes() const {
  using namespace protocol;
  Bytes out;
  // Only a capacity estimate. The 30 covers the claim's framing: a 22-byte label and two 4-byte
  // lengths.
  out.reserve(160 + phoneIdentityKey.size() + macIdentityKey.size() + phoneEphemeral.size() + macEphemeral.size() +
              nonce.size() + (accountClaim ? accountClaim->size() + 30 : 0));
  // The order and widths from here on are the hashed format, so changing either end alone breaks
  // the match. Length prefixes stop bytes from shifting between neighbouring fields, and an empty
  // phone identity key still writes its zero length.
  appendLengthPrefixedData(out, asBytes(Label::handshake));
  appendUInt16(out, transcriptVersion);
  appendUInt8(out, static_cast<std::uint8_t>(mode));
  appendUInt8(out, static_cast<std::uint8_t>(purpose));
  appendLengthPrefixedString(out, phoneID.uuidString());
  appendLengthPrefixedString(out, macID.uuidString());
  appendUInt8(out, static_cast<std::uint8_t>(phoneLink));
  appendUInt8(out, static_cast<std::uint8_t>(macLink));
  appendLengthPrefixedData(out, phoneIdentityKey);
  appendLengthPrefixedData(out, macIdentityKey);
  appendLengthPrefixedData(out, phoneEphemeral);
  appendLengthPrefixedData(out, macEphemeral);
  appendLengthPrefixedData(out, nonce);
  // Without a claim nothing is written and the transcript ends at the nonce. A claim that is
  // present but empty still adds its label and a zero length, so the two cases hash differently.
  if (accountClaim) {
    appendLengthPrefixedData(out, asBytes(Label::accountClaim));
    appendLengthPrefixedData(out, *accountClaim);
  }
  return out;
}

Bytes Transcript::hash() const { return crypto::sha256(bytes()); }

std::expected<crypto::SecretBytes, CryptoError> sharedSecret(const crypto::X25519PrivateKey& privateKey,
                                                             ByteView peerPublicKey) {
  if (peerPublicKey.size() != crypto::keyLength) return std::unexpected(CryptoError::invalidPublicKey);
  auto secret = privateKey.agree(peerPublicKey);
  if (!secret) {
    // Every agreement error other than an invalid key is reported as a low-order point.
    return std::unexpected(secret.error() == crypto::AgreementError::invalidPublicKey ? CryptoError::invalidPublicKey
                                                                                      : CryptoError::lowOrderPoint);
  }
  auto view = secret->view();
  // A low-order peer key makes X25519 yield all zeros whatever our private key is, so such a
  // secret would be known to anyone and must not reach the key derivation.
  if (std::all_of(view.begin(), view.end(), [](std::uint8_t b) { return b == 0; })) {
    return std::unexpected(CryptoError::lowOrderPoint);
  }
  return std::move(*secret);
}

SymmetricKey deriveKey(ByteView sharedSecret, ByteView salt, std::string_view label) {
  return crypto::hkdfSha256(sharedSecret, salt, protocol::asBytes(label), crypto::keyLength);
}

std::string labelWithCode(std::string_view label, std::string_view code) {
  std::string out(label);
  out.append(code);
  return out;
}

Bytes hmac(ByteView key, std::string_view label, ByteView data) {
  return crypto::hmacSha256(key, {protocol::asBytes(label), data});
}

// Recomputes the tag for the given role and compares. Since the role picks the label, a tag made
// by the Mac does not verify as the phone's, even under the same key.
bool verifyConfirmTag(ByteView tag, ByteView key, Role role, ByteView transcriptHash) {
  return crypto::constantTimeEqual(tag, confirmTag(key, role, transcriptHash));
}

// Three labels over the same hash keep a signature made for one purpose from verifying as another.
Bytes macSignatureInput(ByteView transcriptHash) { return labelled(Label::macSignature, transcriptHash); }
Bytes macPairingSignatureInput(ByteView transcriptHash) { return labelled(Label::macPairingSignature, transcriptHash); }
Bytes phoneSignatureInput(ByteView transcriptHash) { return labelled(Label::phoneSignature, transcriptHash); }

Bytes identityBindingHash(ByteView transcriptHash, ByteView phoneIdentityKey, ByteView macIdentityKey) {
  // The hash needs no length because Transcript::hash gives a fixed 32 bytes. With two 32-byte
  // keys the input is 32 + 4 + 32 + 4 + 32 = 104 bytes.
  Bytes input(transcriptHash.begin(), transcriptHash.end());
  protocol::appendLengthPrefixedData(input, phoneIdentityKey);
  protocol::appendLengthPrefixedData(input, macIdentityKey);
  return crypto::sha256(input);
}

// The binding hash serves twice, as HKDF salt and as the data under the MAC. The code enters
// through the HKDF info, so a side holding another code computes another tag.
Bytes pairingFinishedTag(ByteView sharedSecret, ByteView bindingHash, std::string_view code) {
  auto key = deriveKey(sharedSecret, bindingHash, labelWithCode(Label::pairingFinished, code));
  return hmac(key.view(), Label::macFinished, bindingHash);
}

Bytes sessionFinishedTag(ByteView sharedSecret, ByteView transcriptHash) {
  // The same label names the derived key and prefixes the MAC input; no code takes part, unlike in
  // pairing.
  auto key = deriveKey(sharedSecret, transcriptHash, Label::macFinished);
  return hmac(key.view(), Label::macFinished, transcriptHash);
}

namespace {

// Both directions' keys come from one secret and salt: one extract, two
// expands (the same bytes as two whole derivations).
DirectionalKeys directionalKeys(ByteView sharedSecret, ByteView salt, std::string_view phoneToMacLabel,
                                std::string_view macToPhoneLabel) {
  const auto pseudoRandomKey = crypto::hkdfSha256Extract(sharedSecret, salt);
  // The struct is filled by position, phone-to-Mac first, so the label order must follow its field
  // order.
  return {crypto::hkdfSha256Expand(pseudoRandomKey.view(), protocol::asBytes(phoneToMacLabel), crypto::keyLength),
          crypto::hkdfSha256Expand(pseudoRandomKey.view(), protocol::asBytes(macToPhoneLabel), crypto::keyLength)};
}

}  // namespace

DirectionalKeys sessionTrafficKeys(ByteView sharedSecret, ByteView transcriptHash) {
  return directionalKeys(sharedSecret, transcriptHash, Label::trafficPhoneToMac, Label::trafficMacToPhone);
}

SymmetricKey pairingConfirmKey(ByteView sharedSecret, ByteView transcriptHash, std::string_view code) {
  // For the code 123456 the info ends in "pairing-confirm|123456"; another code gives another key,
  // and the confirmation tags then disagree.
  return deriveKey(sharedSecret, transcriptHash, labelWithCode(Label::pairingConfirm, code));
}

Bytes confirmTag(ByteView confirmKey, Role role, ByteView transcriptHash) {
  return hmac(confirmKey, confirmLabel(role), transcriptHash);
}

DirectionalKeys pairingTrafficKeys(ByteView sharedSecret, ByteView transcriptHash, std::string_view code) {
  // The joined labels are temporaries that live until the call returns, long enough for the string
  // views that receive them.
  return directionalKeys(sharedSecret, transcriptHash, labelWithCode(Label::pairingTrafficPhoneToMac, code),
                         labelWithCode(Label::pairingTrafficMacToPhone, code));
}

bool constantTimeEquals(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Reached only when both lengths are equal, so it refuses exactly the case of two empty values:
  // two missing keys are not a match.
  if (a.empty()) return false;
  return crypto::constantTimeEqual(a, b);
}

std::array<std::uint8_t, 16> keyFingerprint(ByteView bytes) {
  auto digest = crypto::sha256(bytes);
  std::array<std::uint8_t, 16> out{};
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

}  // namespace security::SecurityV2
