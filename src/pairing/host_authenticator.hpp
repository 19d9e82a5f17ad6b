#pragma once
// Decides, for every new link, whether a phone may use it: hello, the Mac
// side of the version-2 handshake, the account checks, and the pairing and
// review-pairing flows. Built per link; keeps nothing between calls.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "pairing/authenticator_support.hpp"
#include "pairing/pairing_authority.hpp"
#include "pairing/pairing_flow.hpp"
#include "pairing/remote_access_authority.hpp"
#include "pairing/review_pairing_authority.hpp"
#include "platform/clock.hpp"
#include "protocol/hello.hpp"
#include "protocol/transport/frame_link.hpp"
#include "security/identity.hpp"
#include "security/mac_handshake.hpp"
#include "security/paired_device_record.hpp"
#include "security/secure_session.hpp"
#include "security/trusted_device_store.hpp"

namespace pairing {

struct HostAuthenticator {
  struct Authenticated {
    protocol::HelloPayload hello;
    security::SecureSession session;
    protocol::Bytes peerPublicKey;
    // The trusted record the session was authenticated against, looked up
    // in the step that finished it; none where a flow did not look it up.
    std::optional<security::PairedDeviceRecord> record = std::nullopt;
  };
  struct Rejected {
    std::string reason;  // for the host's log; sent nowhere
  };
  using Outcome = std::variant<Authenticated, Rejected>;

  using IdentityLoader = std::function<std::expected<security::LocalIdentity, security::IdentityError>()>;

  std::shared_ptr<const security::TrustStore> trustedDevices;
  std::shared_ptr<PairingAuthority> pairing;
  IdentityLoader identity;
  // With whether the phone was trusted when its hello came.
  std::function<void(const protocol::HelloPayload&, bool trusted)> onHello;
  std::function<void(const security::PairedDeviceRecord&)> onPaired;
  std::function<void()> onPairingStarted;
  std::shared_ptr<RemoteAccessAuthority> access;
  std::shared_ptr<ReviewPairingAuthority> review;
  // The current time for the pairing code's state.
  std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
  // Shared by every link of the host.
  std::shared_ptr<PairingWaitLimit> pairingWaits = std::make_shared<PairingWaitLimit>();

  // The caller owns `events` and is its only other reader, after the call.
  // Neither closes the link nor releases its ticket.
  boost::asio::awaitable<Outcome> authenticate(std::shared_ptr<protocol::FrameLink> link,
                                               protocol::TransportEventStream events) const;

  // The values the flows share with the call that hands over to them.
  struct FlowContext {
    protocol::HelloPayload hello;
    std::optional<ClaimEvidence> claim;
    protocol::AuthChallengePayload challenge;
    security::MacHandshake& handshake;
    std::shared_ptr<protocol::FrameLink> link;
    protocol::TransportEventStream events;
  };

  boost::asio::awaitable<Outcome> pairPhone(FlowContext context) const;
  boost::asio::awaitable<Outcome> reviewPair(FlowContext context, protocol::Bytes helloTag) const;

  static boost::asio::awaitable<PairingWait> firstOf(std::function<boost::asio::awaitable<bool>()> answer,
                                                     std::function<boost::asio::awaitable<void>()> link) {
    return pairing::firstOf(std::move(answer), std::move(link));
  }
};

namespace detail {

// Reads events until a message of `kind`; other messages and `ready` are
// dropped; failed, cancelled or the end of the stream give none.
boost::asio::awaitable<std::optional<protocol::ProtocolMessage>> waitForMessage(
    const protocol::TransportEventStream& events, protocol::MessageKind kind);
// Whether `event` ends a wait for `kind`: the message, or none for an end.
enum class EventVerdict { matched, skipped, ended };
EventVerdict judge(const std::optional<protocol::TransportEvent>& event, protocol::MessageKind kind);

// Sends and ignores a failure: the next wait notices a broken link.
boost::asio::awaitable<void> sendIgnoringFailure(protocol::FrameLink& link, protocol::ProtocolMessage message);

}  // namespace detail

}  // namespace pairing
