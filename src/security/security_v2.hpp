#pragma once
// The cryptographic building blocks of the version-2 handshake. Every byte
// that enters a hash, a derivation, a MAC or a signature is fixed here, so the
// Mac and the phone arrive at the same values.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/handshake_payloads.hpp"
#include "protocol/hello.hpp"
#include "protocol/link_class.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace security::SecurityV2 {

using protocol::Bytes;
using protocol::ByteView;
using crypto::SymmetricKey;

namespace Label {
inline constexpr std::string_view handshake = "Sorvell-Handshake-v2";
inline constexpr std::string_view accountClaim = "Tavrin-AccountClaim-v1";
inline constexpr std::string_view macSignature = "Sorvell-v2 mac-signature";
inline constexpr std::string_view macPairingSignature = "Sorvell-v2 mac-pairing-signature";
inline constexpr std::string_view phoneSignature = "Sorvell-v2 phone-signature";
inline constexpr std::string_view macFinished = "Sorvell-v2 mac-finished";
inline constexpr std::string_view trafficPhoneToMac = "Sorvell-v2 traffic phone-to-mac";
inline constexpr std::string_view trafficMacToPhone = "Sorvell-v2 traffic mac-to-phone";
inline constexpr std::string_view pairingConfirm = "Sorvell-v2 pairing-confirm|";  // + code
inline constexpr std::string_view phoneConfirm = "Sorvell-v2 phone-confirm";
inline constexpr std::string_view macConfirm = "Sorvell-v2 mac-confirm";
inline constexpr std::string_view pairingTrafficPhoneToMac = "Sorvell-v2 pairing-traffic phone-to-mac|";  // + code
inline constexpr std::string_view pairingTrafficMacToPhone = "Sorvell-v2 pairing-traffic mac-to-phone|";  // + code
inline constexpr std::string_view pairingFinished = "Sorvell-v2 pairing-finished|";  // + code
}  // namespace Label

inline constexpr std::uint16_t transcriptVersion = 2;

struct Transcript {
  protocol::AuthMode mode = protocol::AuthMode::sessionAuth;
  protocol::ChannelPurpose purpose = protocol::ChannelPurpose::control;
  protocol::Uuid phoneID;
  protocol::Uuid macID;
  protocol::LinkClass phoneLink = protocol::LinkClass::lan;
  protocol::LinkClass macLink = protocol::LinkClass::lan;
  Bytes phoneIdentityKey;  // empty when the Mac holds no record for the phone
  Bytes macIdentityKey;
  Bytes phoneEphemeral;
  Bytes macEphemeral;
  Bytes nonce;
  std::optional<Bytes> accountClaim;

  bool operator==(const Transcript&) const = default;

  Bytes bytes() const;
  Bytes hash() const;  // SHA-256 of bytes(), 32 bytes
};

struct DirectionalKeys {
  SymmetricKey phoneToMac;
  SymmetricKey macToPhone;
  bool operator==(const DirectionalKeys&) const = default;
};

enum class CryptoError { invalidPublicKey, lowOrderPoint };

enum class Role { mac, phone };

// X25519 agreement of our ephemeral private key with the peer's raw public key.
std::expected<crypto::SecretBytes, CryptoError> sharedSecret(const crypto::X25519PrivateKey& privateKey,
                                                             ByteView peerPublicKey);

// HKDF-SHA256(ikm = secret, salt, info = label), 32 bytes.
SymmetricKey deriveKey(ByteView sharedSecret, ByteView salt, std::string_view label);
// HKDF info of the labels that end in "|": the label followed by the code.
std::string labelWithCode(std::string_view label, std::string_view code);

// HMAC-SHA256 under `key` over label ‖ data.
Bytes hmac(ByteView key, std::string_view label, ByteView data);

bool verifyConfirmTag(ByteView tag, ByteView key, Role role, ByteView transcriptHash);

Bytes macSignatureInput(ByteView transcriptHash);
Bytes macPairingSignatureInput(ByteView transcriptHash);
Bytes phoneSignatureInput(ByteView transcriptHash);

// SHA-256(hash ‖ u32 data phone key ‖ u32 data Mac key).
Bytes identityBindingHash(ByteView transcriptHash, ByteView phoneIdentityKey, ByteView macIdentityKey);

Bytes pairingFinishedTag(ByteView sharedSecret, ByteView bindingHash, std::string_view code);

// The key schedule of the handshake; S is the shared secret, H the transcript hash.
Bytes sessionFinishedTag(ByteView sharedSecret, ByteView transcriptHash);
DirectionalKeys sessionTrafficKeys(ByteView sharedSecret, ByteView transcriptHash);
SymmetricKey pairingConfirmKey(ByteView sharedSecret, ByteView transcriptHash, std::string_view code);
// The role's confirmation tag: HMAC under the confirmation key of the role's label ‖ H.
Bytes confirmTag(ByteView confirmKey, Role role, ByteView transcriptHash);
DirectionalKeys pairingTrafficKeys(ByteView sharedSecret, ByteView transcriptHash, std::string_view code);

// False for different lengths and for two empty values.
bool constantTimeEquals(ByteView a, ByteView b);

// The first 16 bytes of SHA-256.
std::array<std::uint8_t, 16> keyFingerprint(ByteView bytes);

}  // namespace security::SecurityV2
