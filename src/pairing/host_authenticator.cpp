#include "pairing/host_authenticator.hpp"

#include "platform/file_watch.hpp"
#include "platform/log.hpp"

namespace pairing {

namespace asio = boost::asio;
using protocol::AuthResultPayload;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using security::HandshakeRejection;
using security::MacHandshake;

namespace detail {

EventVerdict judge(const std::optional<protocol::TransportEvent>& event, MessageKind kind) {
  if (!event) return EventVerdict::ended;
  switch (event->kind) {
    case protocol::TransportEvent::Kind::message:
      return event->message && event->message->kind == kind ? EventVerdict::matched : EventVerdict::skipped;
    case protocol::TransportEvent::Kind::ready: return EventVerdict::skipped;
    case protocol::TransportEvent::Kind::failed:
    case protocol::TransportEvent::Kind::cancelled: return EventVerdict::ended;
  }
  return EventVerdict::ended;
}

asio::awaitable<std::optional<ProtocolMessage>> waitForMessage(const protocol::TransportEventStream& events,
                                                               MessageKind kind) {
  for (;;) {
    auto event = co_await events.pop();
    switch (judge(event, kind)) {
      case EventVerdict::matched: co_return std::move(event->message);
      case EventVerdict::skipped: continue;
      case EventVerdict::ended: co_return std::nullopt;
    }
  }
}

asio::awaitable<void> sendIgnoringFailure(protocol::FrameLink& link, ProtocolMessage message) {
  auto sent = co_await link.sendAndWait(std::move(message));
  (void)sent;
}

}  // namespace detail

namespace {

asio::awaitable<void> sendResult(protocol::FrameLink& link, AuthResultPayload result) {
  co_await detail::sendIgnoringFailure(link, ProtocolMessage::authResult(std::move(result)));
}

std::string refused(std::string_view prefix, HandshakeRejection rejection) {
  return std::string(prefix) + std::string(security::wireCode(rejection));
}

struct AtHello {
  bool trusted = false;
  std::expected<security::LocalIdentity, security::IdentityError> identity;
};

// What the hello's step reads of the stores, as of one look at their files:
// the phone's record, then this Mac's identity, whose kernel host name is
// read last and is the only other outside input among them.
AtHello lookAtHello(const security::TrustStore& store, const protocol::Uuid& phone,
                    const HostAuthenticator::IdentityLoader& identity) {
  platform::FileWatch::Moment moment(platform::FileWatch::shared());
  const bool trusted = store.record(phone).has_value();
  return AtHello{trusted, identity()};
}

}  // namespace

asio::awaitable<HostAuthenticator::Outcome> HostAuthenticator::authenticate(
    std::shared_ptr<protocol::FrameLink> link, protocol::TransportEventStream events) const {
  auto helloMessage = co_await detail::waitForMessage(events, MessageKind::hello);
  if (!helloMessage) co_return Rejected{"The connection closed before hello."};
  const auto hello = *helloMessage->payloadAs<protocol::HelloPayload>();
  auto atHello = lookAtHello(*trustedDevices, hello.deviceID, identity);
  const bool trustedAtHello = atHello.trusted;
  if (onHello) onHello(hello, trustedAtHello);

  auto& local = atHello.identity;
  if (!local) {
    platform::Logger::security().error("Identity unavailable; refusing connection: %{public}s",
                                       security::describe(local.error()));
    co_return Rejected{"This Mac's identity is unavailable."};
  }

  std::optional<protocol::Bytes> accountTag;
  if (access) {
    auto account = access->account();
    if (account.kind == RemoteAccessAuthority::Account::Kind::signedIn) accountTag = account.tag;
  }

  bool reviewPairingOpen = false;
  // Whether the handshake's look at the hello still happens in the hello's
  // step, where the record looked up there can answer for it.
  bool helloStep = true;
  if (access && link->linkClass() == protocol::LinkClass::relay && access->hasAssertionKeys() && review) {
    reviewPairingOpen = co_await review->admits(accountTag);
    helloStep = false;
  }

  auto store = trustedDevices;
  auto accessAuthority = access;
  MacHandshake handshake(
      local->deviceID, local->name, local->model, link->linkClass(), local->signingKey,
      [store, accessAuthority](const protocol::Uuid& id) -> std::optional<security::PairedDeviceRecord> {
        if (accessAuthority && !accessAuthority->isBoundToCurrentAccount(id)) return std::nullopt;
        return store->record(id);
      },
      // Asked once, by receiveHello below, about the phone of the hello.
      [store, phone = hello.deviceID, trustedAtHello, helloStep](const protocol::Uuid& id) {
        return helloStep && id == phone ? trustedAtHello : store->record(id).has_value();
      },
      reviewPairingOpen);

  auto ack = handshake.receiveHello(hello);
  co_await detail::sendIgnoringFailure(*link, ProtocolMessage::helloAck(std::move(ack)));

  if (handshake.state() != MacHandshake::State::awaitingAuthBegin) {
    if (hello.protocolVersion != protocol::currentProtocolVersion &&
        hello.channelPurpose == protocol::ChannelPurpose::control && !trustedDevices->record(hello.deviceID)) {
      auto state = co_await pairing->codeState(clock->continuousNow());
      if (state.kind == PairingCodeState::Kind::active) {
        co_await pairing->fail(hello.protocolVersion < 3 ? PairingFailure::phoneNeedsUpdate
                                                         : PairingFailure::macNeedsUpdate);
      }
    }
    co_return Rejected{"Declined hello (version " + std::to_string(hello.protocolVersion) + ", kind " +
                       std::to_string(static_cast<int>(hello.deviceKind)) + ")."};
  }

  auto beginMessage = co_await detail::waitForMessage(events, MessageKind::authBegin);
  if (!beginMessage) co_return Rejected{"The connection closed before authentication finished."};
  const auto begin = *beginMessage->payloadAs<protocol::AuthBeginPayload>();
  const bool pairIntent = begin.intent == protocol::HandshakeIntent::pair;

  std::optional<ClaimEvidence> claim;
  if (begin.accountClaim) claim = ClaimEvidence{*begin.accountClaim, begin.ephemeralPublicKey};

  if (access) {
    const bool known = trustedDevices->record(hello.deviceID).has_value();
    const auto intent = pairIntent ? RemoteAccessAuthority::Intent::pairing : RemoteAccessAuthority::Intent::session;
    auto rejection = co_await access->admit(hello.deviceID, intent, known, claim);
    if (rejection) {
      co_await sendResult(*link, security::refusingResult(*rejection));
      if (pairIntent) {
        auto state = co_await pairing->codeState(clock->continuousNow());
        if (state.kind == PairingCodeState::Kind::active) co_await pairing->fail(pairingFailure(*rejection, claim));
      }
      co_return Rejected{refused("Refused: ", *rejection)};
    }
  }

  auto step = handshake.begin(begin);
  if (auto* reject = std::get_if<MacHandshake::Rejected>(&step)) {
    co_await sendResult(*link, reject->result);
    co_return Rejected{refused("Refused at admission: ", reject->rejection)};
  }
  auto challenge = std::get<protocol::AuthChallengePayload>(std::move(step));

  if (challenge.mode == protocol::AuthMode::pairingRequired) {
    FlowContext context{hello, claim, std::move(challenge), handshake, link, events};
    if (!handshake.isReviewPairing()) co_return co_await pairPhone(std::move(context));
    if (accountTag) co_return co_await reviewPair(std::move(context), *accountTag);
    co_await sendResult(*link, security::refusingResult(HandshakeRejection::pairingNotAllowed));
    co_return Rejected{"Review pairing without a signed-in account."};
  }

  co_await detail::sendIgnoringFailure(*link, ProtocolMessage::authChallenge(std::move(challenge)));

  auto responseMessage = co_await detail::waitForMessage(events, MessageKind::sessionAuthResponse);
  if (!responseMessage) co_return Rejected{"The connection closed before authentication finished."};
  const auto& response = *responseMessage->payloadAs<protocol::SessionAuthResponsePayload>();

  auto outcome = handshake.completeSession(response.signature, response.accountAssertion);
  if (auto* reject = std::get_if<MacHandshake::Rejected>(&outcome)) {
    co_await sendResult(*link, reject->result);
    co_return Rejected{refused("Session authentication failed: ", reject->rejection)};
  }
  auto accepted = std::get<MacHandshake::SessionAccepted>(std::move(outcome));

  auto current = trustedDevices->record(hello.deviceID);
  if (!current || current->publicKey != accepted.peerPublicKey) {
    co_await sendResult(*link, security::refusingResult(HandshakeRejection::phoneNotRecognized));
    co_return Rejected{"Forgotten while it authenticated."};
  }

  if (access) {
    auto rejection = access->checkClaim(hello.deviceID, claim);
    if (!rejection) {
      rejection = access->acceptAssertion(hello.deviceID, handshake.accountAssertion(), accepted.peerPublicKey,
                                          claim.has_value());
    }
    if (rejection) {
      co_await sendResult(*link, security::refusingResult(*rejection));
      co_return Rejected{refused("Refused: ", *rejection)};
    }
    if (claim) access->recordClaimant(hello.deviceID);
  }

  // Not waited for: the first messages of the session join it in the link's
  // queue behind it and can leave in the same write. A send that fails ends
  // the link, which the session's first read sees.
  (void)link->send(ProtocolMessage::authResult(std::move(accepted.result)));
  co_return Authenticated{hello, std::move(accepted.session), std::move(accepted.peerPublicKey), std::move(current)};
}

}  // namespace pairing
