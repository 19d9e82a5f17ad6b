#include "security/secure_session.hpp"

#include <limits>

namespace security {

const char* describe(SecureSessionError error) {
  switch (error) {
    case SecureSessionError::replayDetected: return "replayDetected";
    case SecureSessionError::outOfOrder: return "outOfOrder";
    case SecureSessionError::invalidEnvelope: return "invalidEnvelope";
    case SecureSessionError::sessionFailed: return "sessionFailed";
    case SecureSessionError::counterExhausted: return "counterExhausted";
  }
  return "unknown";
}

const char* describe(const SealError& error) {
  return std::visit([](auto e) { return describe(e); }, error);
}

std::array<std::uint8_t, 8> counterAdditionalData(std::uint64_t counter) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[std::size_t(i)] = static_cast<std::uint8_t>(counter & 0xFF);
    counter >>= 8;
  }
  return out;
}

std::expected<SealedPayload, SealError> SecureSession::seal(protocol::ByteView plaintext) {
  if (sendCounter == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(SecureSessionError::counterExhausted);
  }
  const std::uint64_t counter = ++sendCounter;
  auto aad = counterAdditionalData(counter);
  auto combined = crypto::aesGcmSeal(sendKey.view(), plaintext, aad);
  if (!combined) return std::unexpected(combined.error());
  return SealedPayload{counter, std::move(*combined)};
}

std::expected<protocol::Bytes, SecureSessionError> SecureSession::open(const SealedPayload& record) {
  if (receiveFailed) return std::unexpected(SecureSessionError::sessionFailed);
  auto fail = [this](SecureSessionError error) {
    receiveFailed = true;
    return std::unexpected(error);
  };
  if (record.counter <= lastReceivedCounter) return fail(SecureSessionError::replayDetected);
  if (record.counter != lastReceivedCounter + 1) return fail(SecureSessionError::outOfOrder);
  auto aad = counterAdditionalData(record.counter);
  auto plaintext = crypto::aesGcmOpen(receiveKey.view(), record.combined, aad);
  if (!plaintext) return fail(SecureSessionError::invalidEnvelope);
  lastReceivedCounter = record.counter;
  return std::move(*plaintext);
}

}  // namespace security
