#pragma once
// The heart of the host: admits authenticated links as connected phones,
// serves each control link's sealed records, attaches video and file links
// to their phone, turns drops into reconnecting phones, ends the links of
// forgotten phones and pushes the Mac's state to every allowed phone.
//
// Everything runs on the host executor given at construction; the published
// state is read there too, and every change is announced to the observers
// before it takes effect.
//
// host_session_manager.cpp follows a link from its hello through admission
// and the control loop to its close. The state is kept by parts of their
// own: the published phones (published_peers.hpp), the links
// (link_book.hpp), the pushes (pushes.hpp) and input authority
// (input_authority.hpp). The steps over them that need the whole session
// are in files beside it: agent messages (agent_relays.cpp), Anywhere
// (anywhere_requests.cpp), forgetting (forgetting.cpp), and the account with
// the phones' access under it (account_access.cpp).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pairing/host_authenticator.hpp"
#include "pairing/pairing_authority.hpp"
#include "pairing/pre_authentication_gate.hpp"
#include "pairing/remote_access_authority.hpp"
#include "pairing/review_pairing_authority.hpp"
#include "platform/executor.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"
#include "protocol/transport/frame_link.hpp"
#include "security/secure_channel.hpp"
#include "session/connected_peer.hpp"
#include "session/connection_task.hpp"
#include "session/input_authority.hpp"
#include "session/link_book.hpp"
#include "session/published_peers.hpp"
#include "session/pushes.hpp"
#include "session/session_services.hpp"

namespace session {

class LivenessTicker;
class PeerLivenessWatch;

inline constexpr std::chrono::seconds relayAuthenticationLimit{10};
// How long a relayed link waits for Anywhere Access to be turned on.
inline constexpr std::chrono::seconds anywhereEnableLimit{15};

class HostSessionManager : public std::enable_shared_from_this<HostSessionManager> {
 public:
  using Authenticate = std::function<boost::asio::awaitable<pairing::HostAuthenticator::Outcome>(
      pairing::HostAuthenticator, std::shared_ptr<protocol::FrameLink>, protocol::TransportEventStream)>;

  struct Dependencies {
    platform::Executor executor;
    platform::Timers& timers;
    std::shared_ptr<SessionTrustStore> trustedDevices;
    std::shared_ptr<pairing::PairingAuthority> pairingAuthority;
    pairing::HostAuthenticator::IdentityLoader identity;
    std::shared_ptr<pairing::RemoteAccessAuthority> accessAuthority;
    std::shared_ptr<pairing::ReviewPairingAuthority> review;
    std::shared_ptr<RemoteAccessEnforcement> remoteAccess;
    SessionServices services;
    // Unset: the authenticator's own conversation.
    Authenticate authenticate;
    // The system's screen-lock state at construction.
    bool screenLocked = false;
    // The links waiting in a pairing, over all links of the host.
    std::shared_ptr<pairing::PairingWaitLimit> pairingWaits = std::make_shared<pairing::PairingWaitLimit>();
  };

  using Property = PublishedPeers::Property;
  using Observer = PublishedPeers::Observer;

  using ControlRoutes = LinkBook::ControlRoutes;
  using Route = LinkBook::Route;

  static std::shared_ptr<HostSessionManager> make(Dependencies dependencies);
  explicit HostSessionManager(Dependencies dependencies);

  // Published state.
  const std::vector<ConnectedPeer>& connectedPeers() const { return published_->connectedPeers(); }
  bool isAdvertising() const { return published_->isAdvertising(); }
  const std::optional<std::string>& lastError() const { return published_->lastError(); }
  const std::map<protocol::Uuid, platform::WallClock::time_point>& reconnectingPeers() const {
    return published_->reconnectingPeers();
  }
  const std::map<protocol::Uuid, VideoPresence>& peerVideo() const { return published_->peerVideo(); }
  const std::optional<protocol::Uuid>& connectingPeer() const { return published_->connectingPeer(); }
  // Called before each change of a published property; never removed.
  void observe(Observer observer) { published_->observe(std::move(observer)); }

  // Written by the listener's upkeep.
  void setAdvertising(bool advertising) { published_->setAdvertising(advertising); }
  void setLastError(std::optional<std::string> error) { published_->setLastError(std::move(error)); }

  // The connection task of one accepted link (a ticket for listener links,
  // a relayed link for relayed ones).
  void handleConnection(std::shared_ptr<pairing::PreAuthGate::Ticket> ticket,
                        std::shared_ptr<protocol::FrameLink> link, std::shared_ptr<protocol::FrameLink> relayLink);

  // A control hello of a phone, with whether it was trusted at its hello, as
  // the authenticator found.
  void markConnecting(const protocol::Uuid& id, bool trusted) { published_->markConnecting(id, trusted); }
  // Before each start of listening: only the paired phones' profiles are
  // kept and the agent's device authorizations are rewritten when known.
  void prepareListening();
  // What the incoming connections start for each accepted link; a ticket
  // that comes after the manager is gone is given back.
  ConnectionTask connectionTask();

  // The system's lock and unlock notices (the first read at construction).
  void screenLockChanged(bool locked);
  bool screenLocked() const { return authority_.screenLocked(); }
  // While set, input authority is not re-decided (an agent line is being
  // applied); the caller re-evaluates after clearing it.
  void setDeferringAuthority(bool deferring) { authority_.setDeferring(deferring); }
  // The agent activity monitor's authority changed.
  void authorityChanged() { authority_.authorityChanged(); }
  // One task-activity line of the agent's control connection: the Mac's
  // task authority, and the task of the paired phone its "device_id" names,
  // with input authority re-decided once after both.
  void agentActivityLine(const std::string& line) { authority_.agentActivityLine(line); }

  // The owner or a collaborator forgets a phone; fails with the trust
  // store's error, and then nothing has changed.
  std::expected<void, std::string> forgetDevice(const protocol::Uuid& id, bool notify);
  void reviewPhonesRemoved(const std::vector<protocol::Uuid>& ids);
  // The store-review pairing window; opening needs a signed-in account.
  boost::asio::awaitable<std::expected<void, ReviewPairingError>> openReviewPairing(int days);
  boost::asio::awaitable<void> closeReviewPairing();
  boost::asio::awaitable<void> refreshReviewWindow();
  // Anywhere Access was turned off: relayed links end.
  boost::asio::awaitable<void> endRelaySessions();
  // The owner or a phone turns Anywhere Access off: the choice is stored
  // (a failure shows in the window), published, and relayed sessions end.
  boost::asio::awaitable<void> turnOffAnywhere();

  // A phone's Anywhere link request over its control connection: refused,
  // answered now or once the registration's check is done, or left
  // unanswered when the connection no longer speaks for the phone.
  void handleLinkRequest(const protocol::AnywhereLinkRequestPayload& request, const AuthenticatedPeer& peer,
                         const protocol::Uuid& connection, std::shared_ptr<security::SecureChannel> channel);
  // None when the request may be answered.
  std::optional<protocol::AnywhereLinkRefusedPayload::Reason> linkRequestRefusal(
      const protocol::AnywhereLinkRequestPayload& request, const AuthenticatedPeer& peer) const;

  // Pushes.
  void publishStatus(const protocol::MacStatusPayload& status) { pushes_.publishStatus(status); }
  void publishRunningApplications() { pushes_.publishRunningApplications(); }
  void sendRunningApplications(const protocol::Uuid& device) { pushes_.sendRunningApplications(device); }
  // The running applications for a phone that may have them over its direct control link.
  std::optional<protocol::ProtocolMessage> runningApplicationsFor(const protocol::Uuid& device) {
    return pushes_.runningApplicationsFor(device);
  }
  // Only while clipboard sync is enabled.
  void broadcastClipboard(const std::string& text, bool syncEnabled) { pushes_.broadcastClipboard(text, syncEnabled); }

  void reevaluateInputAuthority() { authority_.reevaluate(); }
  // The phone paused or resumed its video on this link; the presence is
  // published even when the link is already gone.
  void setVideoLinkPaused(const protocol::Uuid& device, const protocol::Uuid& linkID, bool paused);

  void logInputDelay(const std::string& summary, const protocol::Uuid& connection) const;

  // Bookkeeping, for the state adapter and for leak checks.
  const ControlRoutes& controlRoutes() const { return links_.controlRoutes(); }
  const LinkBook::VideoLinks& videoLinks() const { return links_.videoLinks(); }
  std::size_t servedLinkCount() const { return servedLinks_; }
  std::size_t linkClassCount() const { return links_.linkClassCount(); }
  std::size_t closingConnectionCount() const { return links_.closingConnectionCount(); }
  std::size_t anywhereSignedCount() const { return links_.anywhereSignedCount(); }
  const std::optional<protocol::MacStatusPayload>& macStatus() const { return pushes_.macStatus(); }

  // A change of the Mac's account state, the first one included.
  void accountChanged(const pairing::RemoteAccessAuthority::Account& account,
                      const std::optional<protocol::Bytes>& previousTag);
  // The paired phones the agent may serve now; none while that is unknown.
  std::optional<std::vector<security::PairedDeviceRecord>> agentDeviceRecords() const;

  // What the remote-access enforcer calls when it ends a phone's access.
  boost::asio::awaitable<void> tellAccessEnded(protocol::Uuid device, protocol::RemoteAccessEndedPayload::Reason reason);
  void stopVideo(const protocol::Uuid& device);
  void endInput(const protocol::Uuid& device);
  std::optional<protocol::Bytes> identityKey(const protocol::Uuid& device) const;
  void authorizeWork(const protocol::Uuid& device, bool allowed);

  // The agent relay made for a phone's first agent message; dropped (and
  // closed) when the connection no longer holds the route.
  void attachRelay(const protocol::Uuid& device, const protocol::Uuid& connection,
                   std::shared_ptr<AgentRelayConnection> relay);
  // One JSON line of a phone for the agent, as it arrived on `connection`:
  // through the phone's current route (its relay made on first use), never
  // a replaced connection's late takeover line.
  void forwardAgentMessage(const protocol::Bytes& json, const protocol::Uuid& device,
                           const protocol::Uuid& connection);
  const TakeoverOrder& takeoverOrder() const { return links_.takeoverOrder(); }

  // Set by the composition root.
  std::function<void(const protocol::Uuid&)> onDeviceForgotten;
  std::function<void(const protocol::Uuid&)> onDeviceAccessEnded;
  // The screen locked: a pending relock after a lock-screen sign-in ends.
  std::function<void()> onScreenLocked;
  // A control link of the phone was admitted (a pending relock for it ends,
  // the lid-closed session re-evaluates with "phone connected").
  std::function<void(const protocol::Uuid&)> onPhoneConnected;
  // The phone's session ended with its current control link (the relock
  // after a lock-screen sign-in starts, the lid-closed session re-evaluates).
  std::function<void(const protocol::Uuid&)> onPhoneLeft;
  // The phone's agent device identifier and whether its work may go on.
  std::function<void(const std::string&, bool)> onWorkAuthorization;

 private:
  struct ControlLink {
    AuthenticatedPeer peer;
    protocol::Uuid connection;
    protocol::Uuid linkID;
    std::shared_ptr<protocol::FrameLink> link;
    std::shared_ptr<security::SecureChannel> channel;
    std::shared_ptr<PeerLivenessWatch> watch;
  };

  static boost::asio::awaitable<void> connectionTask(std::shared_ptr<HostSessionManager> self,
                                                     std::shared_ptr<pairing::PreAuthGate::Ticket> ticket,
                                                     std::shared_ptr<protocol::FrameLink> link,
                                                     std::shared_ptr<protocol::FrameLink> relayLink);
  boost::asio::awaitable<void> admit(pairing::HostAuthenticator::Authenticated outcome,
                                     std::shared_ptr<protocol::FrameLink> link, protocol::TransportEventStream events);
  boost::asio::awaitable<void> admitControl(AuthenticatedPeer peer, protocol::HelloPayload hello, protocol::Uuid linkID,
                                            std::shared_ptr<protocol::FrameLink> link,
                                            std::shared_ptr<security::SecureChannel> channel,
                                            security::SecureSession session, protocol::TransportEventStream events);
  boost::asio::awaitable<void> admitVideo(protocol::Uuid device, protocol::Uuid linkID,
                                          std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
                                          protocol::TransportEventStream events);
  // A relayed control link while Anywhere is off: answers pings and waits
  // for the phone to turn Anywhere on; false when the link ends first.
  boost::asio::awaitable<bool> receiveWhileAnywhereOff(std::shared_ptr<protocol::FrameLink> link,
                                                       std::shared_ptr<security::SecureChannel> channel,
                                                       protocol::TransportEventStream events,
                                                       security::SecureSession& receive);
  // `control` outlives the loop: the caller awaits it.
  boost::asio::awaitable<void> serveControlLink(const ControlLink& control, protocol::TransportEventStream events,
                                                security::SecureSession receive);
  // Mutable so that a sign-in request's secret can be wiped in place.
  void dispatch(protocol::ProtocolMessage& message, const ControlLink& control);
  boost::asio::awaitable<void> endControlLink(ControlLink control);
  boost::asio::awaitable<void> refuse(bool forgotten, std::shared_ptr<protocol::FrameLink> link);

  void publishVideoPresence();
  void endLinksOfForgottenDevice(const protocol::Uuid& id, bool notify);
  pairing::HostAuthenticator makeAuthenticator(std::shared_ptr<pairing::PreAuthGate::Ticket> ticket);
  void signLinkResponse(const protocol::AnywhereLinkRequestPayload& request, const AuthenticatedPeer& peer,
                        const protocol::Uuid& connection, std::shared_ptr<security::SecureChannel> channel);
  // The decision, the phone's access and its route, all still passing.
  bool linkRequestStillPasses(const protocol::AnywhereLinkRequestPayload& request, const AuthenticatedPeer& peer,
                              const protocol::Uuid& connection) const;
  static boost::asio::awaitable<void> answerLinkRequestLater(std::weak_ptr<HostSessionManager> weak,
                                                             protocol::AnywhereLinkRequestPayload request,
                                                             AuthenticatedPeer peer, protocol::Uuid connection,
                                                             std::shared_ptr<security::SecureChannel> channel);

  Dependencies deps_;
  const platform::Clock& clock_;
  // Every control link's liveness checks, on one timer.
  std::shared_ptr<LivenessTicker> livenessTicker_;

  std::shared_ptr<PublishedPeers> published_;

  // Kept by admission and link end.
  LinkBook links_;
  // Reads links_.
  Pushes pushes_;
  std::size_t servedLinks_ = 0;
  // Links that end before authenticating are a peer's to repeat at will.
  platform::LogTally rejectedLines_{platform::Logger::session(), platform::LogLevel::notice, "connections rejected", 5};
  // Reads links_.
  InputAuthority authority_;
};

}  // namespace session
