/*
 * Runs one phone's pairing by time code as a single coroutine, from the challenge to an
 * authenticated session. The phone's messages come through the context's events, replies go out on
 * its link, and the handshake object carries its state from step to step, so the steps must keep
 * their order. The account is checked once the phone's identity is known, and nothing is stored
 * before those checks pass. Except when a wait for a message ends without one, the phone is sent a
 * result before the flow ends.
 */
#include "pairing/review_pairing_flow.hpp"

#include "platform/log.hpp"

namespace pairing {

namespace asio = boost::asio;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using security::HandshakeRejection;
using security::MacHandshake;

namespace {

constexpr const char* closedReason = "The connection closed before review pairing finished.";

// A failed send changes nothing in the flow: the outcome is already decided when a result goes
// out.
asio::awaitable<void> sendResult(protocol::FrameLink& link, protocol::AuthResultPayload result) {
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(std::move(result)));
}

std::string refusedReason(HandshakeRejection rejection) {
  return "Review pairing refused: " + std::string(security::wireCode(rejection));
}

}  // namespace

asio::awaitable<HostAuthenticator::Outcome> HostAuthenticator::reviewPair(FlowContext context,
                                                                         protocol::Bytes helloTag) const {
  auto& link = *context.link;
  auto& handshake = context.handshake;
  const auto& log = platform::Logger::pairing();

  log.notice("review pairing: started over the relay");
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::authChallenge(context.challenge));

  auto confirmMessage = co_await detail::waitForMessage(context.events, MessageKind::pairingConfirm);
  if (!confirmMessage) co_return Rejected{closedReason};
  const auto tag = confirmMessage->payloadAs<protocol::PairingConfirmPayload>()->confirmTag;

  // The codes are fetched only after the phone's confirmation has arrived, so they are current
  // however long that took, and a window that closed or began cooling down meanwhile is noticed
  // here.
  auto codes = co_await review->acceptableCodes(helloTag);
  if (codes.kind == ReviewPairingAuthority::AcceptableCodes::Kind::coolingDown) {
    co_await sendResult(link, security::refusingResult(std::string(text(PairingRejection::tooManyAttempts))));
    co_return Rejected{"Review pairing is cooling down after wrong codes."};
  }
  // The check for an empty list also keeps codes.front() below valid.
  if (codes.kind == ReviewPairingAuthority::AcceptableCodes::Kind::noWindow || codes.codes.empty()) {
    co_await sendResult(link, security::refusingResult(std::string(text(PairingRejection::declined))));
    co_return Rejected{"The review pairing window closed."};
  }

  auto code = handshake.matchPairingCode(tag, codes.codes);
  // If the tag matches the second of two codes, that second code is confirmed. If it matches
  // neither, the first is passed on, so the refusal still comes out of confirmPairing with its
  // result for the phone.
  auto confirm = handshake.confirmPairing(tag, code ? *code : codes.codes.front());
  if (auto* reject = std::get_if<MacHandshake::Rejected>(&confirm)) {
    // The wrong code is recorded only for this rejection, since && skips the call for other
    // failures. When it starts a cool-down, the phone hears of too many attempts instead of the
    // handshake's own result.
    if (reject->rejection == HandshakeRejection::incorrectPairingCode && co_await review->recordWrongCode()) {
      co_await sendResult(link, security::refusingResult(std::string(text(PairingRejection::tooManyAttempts))));
    } else {
      co_await sendResult(link, reject->result);
    }
    co_return Rejected{refusedReason(reject->rejection)};
  }
  auto confirmed = std::get<MacHandshake::Confirmed>(std::move(confirm));
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::pairingConfirm(std::move(confirmed.macConfirm)));
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::identityExchange(std::move(confirmed.macIdentity)));

  auto identityMessage = co_await detail::waitForMessage(context.events, MessageKind::identityExchange);
  if (!identityMessage) co_return Rejected{closedReason};
  auto paired = handshake.receivePhoneIdentity(*identityMessage->payloadAs<protocol::SealedPayload>(),
                                               clock->wallNow());
  if (auto* reject = std::get_if<MacHandshake::Rejected>(&paired)) {
    co_await sendResult(link, reject->result);
    co_return Rejected{refusedReason(reject->rejection)};
  }
  auto result = std::get<MacHandshake::Paired>(std::move(paired));

  // The first check to fail sets the rejection, and the later ones are then skipped.
  std::optional<HandshakeRejection> rejection;
  const auto& evidence = handshake.accountAssertion();
  if (evidence.kind != security::AccountAssertionEvidence::Kind::token) {
    rejection = HandshakeRejection::accountUnverified;
  } else {
    auto account = access->account();
    // The account is read anew because it can change while the messages are exchanged: signing out
    // or switching accounts since the hello refuses the phone.
    if (account.kind != RemoteAccessAuthority::Account::Kind::signedIn || account.tag != helloTag) {
      rejection = HandshakeRejection::accountUnverified;
    }
  }
  if (!rejection) {
    rejection = access->acceptAssertion(result.record.id, evidence, result.record.publicKey, context.claim.has_value());
  }
  // Asked last, just before saving, because the window may have closed during the exchange.
  if (!rejection && !co_await review->admits(helloTag)) rejection = HandshakeRejection::pairingNotAllowed;
  if (rejection) {
    co_await sendResult(link, security::refusingResult(*rejection));
    log.notice("review pairing refused: %{public}s", security::wireCode(*rejection));
    co_return Rejected{refusedReason(*rejection)};
  }

  // Saving comes before the binding, the claimant and the callback, so a failed save leaves none
  // of them done.
  if (!trustedDevices->save(result.record)) {
    co_await sendResult(link, security::refusingResult(HandshakeRejection::internalError));
    co_return Rejected{"This device's pairing record didn't save."};
  }
  access->bindToCurrentAccount(result.record.id);
  if (context.claim) access->recordClaimant(result.record.id);
  if (onPaired) onPaired(result.record);
  auto forgotten = co_await review->recordPairing(result.record.id);
  (void)forgotten;

  // Success is reported only after the record is stored, so the phone is not told it is paired
  // while the save could still fail.
  co_await sendResult(link, result.result);
  log.notice("Paired with %{public}s through the review window", result.record.name);
  co_return Authenticated{context.hello, std::move(result.session), result.record.publicKey};
}

}  // namespace pairing
