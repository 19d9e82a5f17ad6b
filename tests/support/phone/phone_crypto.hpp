#pragma once
// The phone's side of the version-2 key schedule and record layer, written
// from the protocol's description on the crypto primitives alone, so that a
// mistake shared by both ends of the host's own code cannot pass unseen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/small_payloads.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace phone {

using protocol::Bytes;
using protocol::ByteView;

// Every input of the handshake transcript, as the phone knows it.
struct TranscriptInputs {
  std::uint8_t mode = 2;     // 1 pairing, 2 session
  std::uint8_t purpose = 1;  // 1 control, 2 video, 3 file
  protocol::Uuid phoneID;
  protocol::Uuid macID;
  std::uint8_t phoneLink = 1;
  std::uint8_t macLink = 1;
  Bytes phoneIdentityKey;  // empty in pairing mode
  Bytes macIdentityKey;
  Bytes phoneEphemeral;
  Bytes macEphemeral;
  Bytes nonce;
  std::optional<Bytes> accountClaim;
};

Bytes transcriptBytes(const TranscriptInputs& inputs);
Bytes transcriptHash(const TranscriptInputs& inputs);

// HKDF-SHA256, 32 bytes, info = label.
Bytes derive(ByteView secret, ByteView salt, std::string_view label);
// HMAC-SHA256 over label ‖ data.
Bytes tag(ByteView key, std::string_view label, ByteView data);

Bytes labelled(std::string_view label, ByteView hash);

struct KeyPair {
  Bytes send;     // phone to Mac
  Bytes receive;  // Mac to phone
};

struct SessionSchedule {
  Bytes finished;
  KeyPair keys;
};
SessionSchedule sessionSchedule(ByteView secret, ByteView hash);

struct PairingSchedule {
  Bytes confirmKey;
  Bytes phoneConfirm;
  Bytes macConfirm;
  KeyPair keys;
};
PairingSchedule pairingSchedule(ByteView secret, ByteView hash, std::string_view code);

Bytes bindingHash(ByteView hash, ByteView phoneKey, ByteView macKey);
Bytes pairingFinished(ByteView secret, ByteView binding, std::string_view code);

// Sealed records in strict counter order, the counter as authenticated data.
class RecordLayer {
 public:
  enum class OpenError { replay, outOfOrder, invalid };

  RecordLayer() = default;
  explicit RecordLayer(KeyPair keys) : keys_(std::move(keys)) {}

  protocol::SealedPayload seal(ByteView plaintext);
  // Seals under a chosen counter, leaving the layer's counter alone.
  protocol::SealedPayload sealWithCounter(ByteView plaintext, std::uint64_t counter) const;
  std::expected<Bytes, OpenError> open(const protocol::SealedPayload& record);

  std::uint64_t sendCounter() const { return sendCounter_; }
  std::uint64_t receivedCounter() const { return receivedCounter_; }

 private:
  KeyPair keys_;
  std::uint64_t sendCounter_ = 0;
  std::uint64_t receivedCounter_ = 0;
};

}  // namespace phone
