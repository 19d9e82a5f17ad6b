#pragma once
// The encrypted record layer of an authenticated link: AES-256-GCM under a
// per-direction key, each record bound to a counter that the receiver accepts
// only in strict sequence.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include "protocol/bytes.hpp"
#include "protocol/small_payloads.hpp"
#include "security/crypto.hpp"

namespace security {

using protocol::SealedPayload;

enum class SecureSessionError { replayDetected, outOfOrder, invalidEnvelope, sessionFailed, counterExhausted };
const char* describe(SecureSessionError error);

// seal fails with a session error or with the AES-GCM layer's own error.
using SealError = std::variant<SecureSessionError, crypto::AesGcmError>;
const char* describe(const SealError& error);

// A value: each copy has its own counters, so the sending and the receiving
// copy of one link never share state.
struct SecureSession {
  crypto::SymmetricKey sendKey;
  crypto::SymmetricKey receiveKey;
  std::uint64_t sendCounter = 0;
  std::uint64_t lastReceivedCounter = 0;
  bool receiveFailed = false;

  SecureSession() = default;
  SecureSession(crypto::SymmetricKey send, crypto::SymmetricKey receive)
      : sendKey(std::move(send)), receiveKey(std::move(receive)) {}

  // Each direction keeps its cipher set up for its key.
  crypto::AesGcmCipher sealCipher;
  crypto::AesGcmCipher openCipher;

  // The counter is used up before encryption, even when encryption then fails.
  std::expected<SealedPayload, SealError> seal(protocol::ByteView plaintext);
  // The same for a plaintext that follows `sealRoom` bytes of room in
  // `buffer`: it is encrypted where it lies and the buffer becomes the
  // record, with no copy.
  static constexpr std::size_t sealRoom = crypto::gcmNonceLength;
  std::expected<SealedPayload, SealError> sealInPlace(protocol::Bytes buffer);
  // The first failure of any kind fails the receive half for good.
  std::expected<protocol::Bytes, SecureSessionError> open(const SealedPayload& record);
  // The same, decrypting inside the record: the plaintext is the returned
  // part of `record.combined`.
  std::expected<std::span<std::uint8_t>, SecureSessionError> openInPlace(SealedPayload& record);

  bool operator==(const SecureSession&) const = default;
};

// The counter as the record's authenticated data: 8 bytes, big-endian.
std::array<std::uint8_t, 8> counterAdditionalData(std::uint64_t counter);

}  // namespace security
