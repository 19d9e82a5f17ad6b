/*
 * Seals and opens numbered AES-GCM records, with separate keys and counters for sending and
 * receiving. Each record's counter is authenticated as additional data, so changing it makes
 * opening fail. The sender takes the next counter for each record, and the receiver accepts only
 * the one directly after the last it opened; any refusal ends receiving for good. Nothing here
 * locks, so callers must serialize use of the same half, as SecureChannel does for sending.
 */
#include "security/secure_session.hpp"

#include <limits>
#include <optional>

#include "protocol/random.hpp"

namespace security {

const char* describe(SecureSessionError error) {
  switch (error) {
    case SecureSessionError::replayDetected: return "replayDetected";
    case SecureSessionError::outOfOrder: return "outOfOrder";
    case SecureSessionError::invalidEnvelope: return "invalidEnvelope";
    case SecureSessionError::sessionFailed: return "sessionFailed";
    case SecureSessionError::counterExhausted: return "counterExhausted";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

const char* describe(const SealError& error) {
  return std::visit([](auto e) { return describe(e); }, error);
}

// Writes the counter as eight bytes, most significant first: 258 becomes 00 00 00 00 00 00 01 02.
// Both ends must build the same bytes or the tag will not verify.
std::array<std::uint8_t, 8> counterAdditionalData(std::uint64_t counter) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[std::size_t(i)] = static_cast<std::uint8_t>(counter & 0xFF);
    counter >>= 8;
  }
  return out;
}

std::expected<SealedPayload, SealError> SecureSession::seal(protocol::ByteView plaintext) {
  // Incrementing past the maximum would wrap to 0 and repeat counters, so sealing stops once the
  // maximum has been used.
  if (sendCounter == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(SecureSessionError::counterExhausted);
  }
  // The counter is taken before the cipher runs and is not given back if sealing fails.
  const std::uint64_t counter = ++sendCounter;
  auto aad = counterAdditionalData(counter);
  // The layout is nonce, ciphertext, tag; both open methods split the record the same way.
  protocol::Bytes combined(crypto::gcmNonceLength + plaintext.size() + crypto::gcmTagLength);
  protocol::secureRandomFill(std::span(combined.data(), crypto::gcmNonceLength));
  std::uint8_t* text = combined.data() + crypto::gcmNonceLength;
  auto sealed = sealCipher.seal(sendKey.view(), protocol::ByteView(combined.data(), crypto::gcmNonceLength), aad,
                                plaintext, text, text + plaintext.size());
  if (!sealed) return std::unexpected(sealed.error());
  return SealedPayload{counter, std::move(combined)};
}

std::expected<SealedPayload, SealError> SecureSession::sealInPlace(protocol::Bytes buffer) {
  if (buffer.size() < sealRoom) return std::unexpected(crypto::AesGcmError::incorrectParameterSize);
  if (sendCounter == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(SecureSessionError::counterExhausted);
  }
  const std::uint64_t counter = ++sendCounter;
  auto aad = counterAdditionalData(counter);
  // Measured before the buffer grows, so that the tag's bytes are not counted as text.
  const std::size_t textLength = buffer.size() - sealRoom;
  buffer.resize(buffer.size() + crypto::gcmTagLength);
  protocol::secureRandomFill(std::span(buffer.data(), crypto::gcmNonceLength));
  // Taken after the resize, which may move the buffer. The cipher then reads and writes the same
  // bytes.
  std::uint8_t* text = buffer.data() + crypto::gcmNonceLength;
  auto sealed = sealCipher.seal(sendKey.view(), protocol::ByteView(buffer.data(), crypto::gcmNonceLength), aad,
                                protocol::ByteView(text, textLength), text, text + textLength);
  if (!sealed) {
    // The buffer came in holding the plaintext, so it is wiped before being released.
    crypto::wipe(std::span(text, textLength));
    return std::unexpected(sealed.error());
  }
  return SealedPayload{counter, std::move(buffer)};
}

namespace {

// What is refused before decrypting: anything once the receive half failed,
// and (failing it for good) a record out of turn or too short to be sealed.
std::optional<SecureSessionError> refusedBeforeOpening(SecureSession& session, const SealedPayload& record) {
  if (session.receiveFailed) return SecureSessionError::sessionFailed;
  std::optional<SecureSessionError> refusal;
  // With 4 as the last counter, 4 or lower is a replay, 6 is out of order and 5 goes on to the
  // length check. Testing for replay first also covers a last counter at the maximum, where adding
  // 1 would wrap to 0.
  if (record.counter <= session.lastReceivedCounter) refusal = SecureSessionError::replayDetected;
  else if (record.counter != session.lastReceivedCounter + 1) refusal = SecureSessionError::outOfOrder;
  else if (record.combined.size() < crypto::gcmMinimumCombinedLength) refusal = SecureSessionError::invalidEnvelope;
  if (refusal) session.receiveFailed = true;
  return refusal;
}

}  // namespace

std::expected<std::span<std::uint8_t>, SecureSessionError> SecureSession::openInPlace(SealedPayload& record) {
  if (auto refused = refusedBeforeOpening(*this, record)) return std::unexpected(*refused);
  auto aad = counterAdditionalData(record.counter);
  // Cannot underflow, because records shorter than the minimum were refused above.
  const std::size_t textLength = record.combined.size() - crypto::gcmMinimumCombinedLength;
  std::uint8_t* text = record.combined.data() + crypto::gcmNonceLength;
  auto opened = openCipher.open(receiveKey.view(), protocol::ByteView(record.combined.data(), crypto::gcmNonceLength),
                                aad, protocol::ByteView(text, textLength), text,
                                protocol::ByteView(text + textLength, crypto::gcmTagLength));
  if (!opened) {
    receiveFailed = true;
    return std::unexpected(SecureSessionError::invalidEnvelope);
  }
  // Advanced only after the tag verified, so a forged record cannot move the counter.
  lastReceivedCounter = record.counter;
  // The span points into the record's own buffer and is valid only while that buffer is neither
  // resized nor freed.
  return std::span(text, textLength);
}

// Applies the same checks as openInPlace but decrypts into a new buffer, leaving the record
// unchanged.
std::expected<protocol::Bytes, SecureSessionError> SecureSession::open(const SealedPayload& record) {
  if (auto refused = refusedBeforeOpening(*this, record)) return std::unexpected(*refused);
  auto aad = counterAdditionalData(record.counter);
  const std::size_t textLength = record.combined.size() - crypto::gcmMinimumCombinedLength;
  const protocol::ByteView combined(record.combined);
  protocol::Bytes plaintext(textLength);
  auto opened = openCipher.open(receiveKey.view(), combined.first(crypto::gcmNonceLength), aad,
                                combined.subspan(crypto::gcmNonceLength, textLength), plaintext.data(),
                                combined.subspan(crypto::gcmNonceLength + textLength));
  if (!opened) {
    receiveFailed = true;
    return std::unexpected(SecureSessionError::invalidEnvelope);
  }
  lastReceivedCounter = record.counter;
  return plaintext;
}

}  // namespace security
