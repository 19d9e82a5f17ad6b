#pragma once
// The Mac's side of the version-2 key exchange with one phone on one
// connection: a value that the authenticator feeds the phone's messages in
// protocol order and whose answers it sends. It does no I/O, takes no lock,
// writes no log line and never throws: every failure is a refusal value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/byte_codec.hpp"
#include "protocol/bytes.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/handshake_payloads.hpp"
#include "protocol/hello.hpp"
#include "protocol/link_class.hpp"
#include "protocol/small_payloads.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"
#include "security/paired_device_record.hpp"
#include "security/secure_session.hpp"

namespace security {

enum class HandshakeRejection {
  versionUnsupported,
  wrongMac,
  phoneNotRecognized,
  pairingNotAllowed,
  alreadyPaired,
  incorrectPairingCode,
  identityVerificationFailed,
  invalidHandshake,
  internalError,
  macSignedOut,
  macAccountChanged,
  accountMismatch,
  accountUnverified,
};

// The text that travels as the `reason` of a refusing result.
std::string_view wireCode(HandshakeRejection rejection);
// accepted false, reason the wire code, finished empty.
protocol::AuthResultPayload refusingResult(HandshakeRejection rejection);
// The same with any reason text.
protocol::AuthResultPayload refusingResult(std::string reason);

// What a phone showed of its account assertion.
struct AccountAssertionEvidence {
  enum class Kind { token, absent, unreadable };
  Kind kind = Kind::absent;
  protocol::Bytes token;  // for `token` only; not yet verified

  static AccountAssertionEvidence makeToken(protocol::Bytes bytes) { return {Kind::token, std::move(bytes)}; }
  static AccountAssertionEvidence absent() { return {}; }
  static AccountAssertionEvidence unreadable() { return {Kind::unreadable, {}}; }
  bool operator==(const AccountAssertionEvidence&) const = default;
};

class MacHandshake {
 public:
  enum class State {
    start,
    awaitingAuthBegin,
    awaitingSessionResponse,
    awaitingPhoneConfirm,
    awaitingPhoneIdentity,
    done,
    failed,
  };

  using TrustedPhone = std::function<std::optional<PairedDeviceRecord>(const protocol::Uuid&)>;
  using KnownPhone = std::function<bool(const protocol::Uuid&)>;

  struct Rejected {
    protocol::AuthResultPayload result;
    HandshakeRejection rejection;
  };
  // BeginStep: `reject` or `challenge`.
  using BeginStep = std::variant<Rejected, protocol::AuthChallengePayload>;

  struct SessionAccepted {
    protocol::AuthResultPayload result;
    SecureSession session;
    protocol::Bytes peerPublicKey;
  };
  using SessionOutcome = std::variant<SessionAccepted, Rejected>;

  struct Confirmed {
    protocol::PairingConfirmPayload macConfirm;
    protocol::SealedPayload macIdentity;
  };
  using ConfirmOutcome = std::variant<Confirmed, Rejected>;

  struct Paired {
    PairedDeviceRecord record;
    protocol::AuthResultPayload result;
    SecureSession session;
  };
  using PairingOutcome = std::variant<Paired, Rejected>;

  MacHandshake(protocol::Uuid macID, std::string macName, std::string macModel, protocol::LinkClass macLink,
               crypto::Ed25519PrivateKey identity, TrustedPhone trustedPhone, KnownPhone knownPhone,
               bool reviewPairingOpen);

  protocol::HelloAckPayload receiveHello(const protocol::HelloPayload& hello);
  BeginStep begin(const protocol::AuthBeginPayload& payload);
  SessionOutcome completeSession(protocol::ByteView signature, const std::optional<protocol::Bytes>& sealedAssertion);

  // The first candidate under which the phone's tag is valid; never changes
  // the handshake.
  std::optional<std::string> matchPairingCode(protocol::ByteView tag, const std::vector<std::string>& candidates) const;
  ConfirmOutcome confirmPairing(protocol::ByteView tag, const std::optional<std::string>& code);
  PairingOutcome receivePhoneIdentity(const protocol::SealedPayload& sealed,
                                      platform::WallClock::time_point now = platform::WallClock::now());

  bool isReviewPairingHello(const protocol::HelloPayload& hello) const;

  State state() const { return state_; }
  bool isReviewPairing() const { return isReviewPairing_; }
  const AccountAssertionEvidence& accountAssertion() const { return accountAssertion_; }
  const std::optional<protocol::HelloPayload>& hello() const { return hello_; }

 private:
  Rejected fail(HandshakeRejection rejection);

  protocol::Uuid macID_;
  std::string macName_;
  std::string macModel_;
  protocol::LinkClass macLink_;
  crypto::Ed25519PrivateKey identity_;
  TrustedPhone trustedPhone_;
  KnownPhone knownPhone_;
  bool reviewPairingOpen_;
  State state_ = State::start;
  bool isReviewPairing_ = false;
  std::optional<protocol::HelloPayload> hello_;
  std::optional<PairedDeviceRecord> phoneRecord_;
  std::optional<crypto::SecretBytes> sharedSecret_;
  std::optional<protocol::Bytes> transcriptHash_;
  std::optional<std::string> code_;
  std::optional<SecureSession> pairingSession_;
  AccountAssertionEvidence accountAssertion_;
};

}  // namespace security
