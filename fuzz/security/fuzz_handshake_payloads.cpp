// The handshake payloads a phone sends, decoded and fed to the handshake
// cryptography the way the Mac uses them: the ephemeral key into X25519 and
// the transcript, the claim into the claim check, a sealed record into a
// session's open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/handshake_payloads.hpp"
#include "protocol/small_payloads.hpp"
#include "security/account_claim.hpp"
#include "security/secure_session.hpp"
#include "security/security_v2.hpp"

// The first byte modulo 4 picks a payload type, so 6 selects case 2, and the rest is decoded as
// that type. Input that does not decode ends the run quietly; what decodes goes on to the
// cryptography. Aborts guard the sizes of derived values and the session's refusal of forged
// records, while other results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0] % 4;
  protocol::ByteReader reader(protocol::ByteView(data + 1, size - 1));
  switch (which) {
    case 0: {
      auto begin = protocol::AuthBeginPayload::decode(reader);
      if (!begin) return 0;
      static const auto macEphemeral = security::crypto::X25519PrivateKey::generate();
      auto secret = security::SecurityV2::sharedSecret(macEphemeral, begin->ephemeralPublicKey);
      // A phone key that gives no shared secret is an accepted outcome; only a secret of the wrong
      // length aborts.
      if (secret && secret->size() != 32) std::abort();
      security::SecurityV2::Transcript transcript;
      transcript.phoneLink = begin->phoneLink;
      transcript.macID = begin->expectedMacID;
      transcript.phoneEphemeral = begin->ephemeralPublicKey;
      transcript.macEphemeral = macEphemeral.publicKeyRaw();
      transcript.accountClaim = begin->accountClaim;
      if (transcript.hash().size() != 32) std::abort();
      if (begin->accountClaim) {
        security::AccountClaim::verifyTag(*begin->accountClaim, protocol::Bytes(16, 1), begin->ephemeralPublicKey);
      }
      break;
    }
    case 1: {
      auto challenge = protocol::AuthChallengePayload::decode(reader);
      if (!challenge) return 0;
      // Not every key field yields a usable key. Key and signature both come from the input, so a
      // signature that verifies is possible and the result is not checked.
      if (auto key = security::crypto::Ed25519PublicKey::fromRaw(challenge->macIdentityKey)) {
        key->verify(challenge->signature, security::SecurityV2::macSignatureInput(challenge->nonce));
      }
      break;
    }
    case 2: {
      auto result = protocol::AuthResultPayload::decode(reader);
      if (!result) return 0;
      security::SecurityV2::constantTimeEquals(result->finished, protocol::Bytes(32, 0));
      break;
    }
    case 3: {
      auto record = protocol::SealedPayload::decode(reader);
      if (!record) return 0;
      // Fixed keys, a different one for each direction.
      security::SecureSession session{security::crypto::SymmetricKey(protocol::Bytes(32, 3)),
                                      security::crypto::SymmetricKey(protocol::Bytes(32, 4))};
      auto opened = session.open(*record);
      if (opened) std::abort();  // nobody but us holds the key
      // One failed open ends receiving for good: the flag is set, and the same record opened again
      // must report sessionFailed rather than be tried afresh.
      if (!session.receiveFailed) std::abort();
      if (session.open(*record).error() != security::SecureSessionError::sessionFailed) std::abort();
      break;
    }
  }
  return 0;
}
