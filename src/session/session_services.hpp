#pragma once
// What the session manager needs of the subsystems around it, each as the
// narrowest interface it calls. Every one is optional: a missing service
// means its step does nothing.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pairing/remote_access_authority.hpp"
#include "platform/clock.hpp"
#include "protocol/bytes.hpp"
#include "protocol/transport/relayed_link.hpp"
#include "protocol/uuid.hpp"
#include "security/paired_device_record.hpp"
#include "security/trusted_device_store.hpp"
#include "session/connected_peer.hpp"

// Named here only: a file that sends, receives or serves includes their own
// headers, and one that only names the session's services does not parse
// the message catalogue and the secure channel.
namespace platform {
template <typename T>
class AsyncQueue;
}
namespace protocol {
struct ProtocolMessage;
class FrameLink;
struct TransportEvent;
using TransportEventStream = platform::AsyncQueue<TransportEvent>;
struct LockScreenSignInRequestPayload;
struct RunningApplicationsPayload;
struct ReachabilityUpdatePayload;
}  // namespace protocol
namespace security {
class SecureChannel;
struct SecureSession;
}  // namespace security
namespace agent {
class AgentActivityMonitor;
}

namespace session {

class AnywhereAccess;

// The trusted phones, with what forgetting and account changes need beyond
// the authenticator's view.
class SessionTrustStore : public security::TrustStore {
 public:
  virtual std::expected<void, std::string> remove(const protocol::Uuid& id) const = 0;
  virtual std::vector<security::PairedDeviceRecord> cachedRecords() const = 0;
};

struct RenewalOutcome {
  bool accepted = false;
  std::uint64_t expires = 0;
  std::optional<std::string> reason;
};

// The remote-access authority's per-message check and the enforcer's record
// of every admitted link of every phone.
class RemoteAccessEnforcement {
 public:
  virtual ~RemoteAccessEnforcement() = default;
  // True while the phone may use the Mac.
  virtual bool check(const protocol::Uuid& device) const = 0;
  // Records the link among the phone's live links when the phone is allowed.
  virtual bool admit(std::shared_ptr<protocol::FrameLink> link, const protocol::Uuid& device,
                     const protocol::Uuid& linkID) = 0;
  virtual void removeLink(const protocol::Uuid& linkID, const protocol::Uuid& device) = 0;
  // Removes the phone's entry and hands back its links.
  virtual std::vector<std::shared_ptr<protocol::FrameLink>> takeLiveLinks(const protocol::Uuid& device) = 0;
  virtual std::vector<std::shared_ptr<protocol::FrameLink>> allLiveLinks() const = 0;
  virtual RenewalOutcome renew(const protocol::Uuid& device, const protocol::Bytes& token,
                               const protocol::Bytes& publicKey) = 0;
  virtual void enforce() = 0;
  virtual void forget(const protocol::Uuid& device) = 0;
  // Squares the agent's running task with the phones' authorization.
  virtual void reconcileRunningTask() = 0;

  // The authority's account state and bindings, each read under its lock.
  virtual pairing::RemoteAccessAuthority::Account account() const = 0;
  virtual bool isBoundTo(const protocol::Uuid& device, const protocol::Bytes& tag) const = 0;
  virtual void setAccount(const pairing::RemoteAccessAuthority::Account& account,
                          const std::optional<protocol::Bytes>& previousTag,
                          const std::vector<protocol::Uuid>& pairedDevices) = 0;
};

// The agent's connection for one phone; closing it tells the agent that the
// phone's connection ended.
class AgentRelayConnection {
 public:
  virtual ~AgentRelayConnection() = default;
  // One JSON line from the phone.
  virtual void forward(const protocol::Bytes& json) = 0;
  virtual void close() = 0;
};

// The input path and the execution of the input gate's effects.
class InputSession {
 public:
  virtual ~InputSession() = default;
  // Messages of the input, keyboard, clipboard, system, agent and profile
  // groups, and everything else the control loop does not handle itself.
  virtual void handleSessionMessage(const protocol::ProtocolMessage& message, const protocol::Uuid& device,
                                    const protocol::Uuid& connection) = 0;
  // A control link of the phone is being admitted: its input ledger and
  // published authority start afresh.
  virtual void controlLinkAdmitted(const protocol::Uuid& device) = 0;
  // Re-decides input authority for the phones that hold an allowed route
  // (the screen-locked fact is the manager's screenLocked()).
  virtual void reevaluate(const std::set<protocol::Uuid>& allowedDevices) = 0;
  // A control link ended: `current` when it still held the phone's route
  // (everything the phone holds is released), otherwise only what was
  // pressed through this connection.
  virtual void controlLinkEnded(const protocol::Uuid& device, const protocol::Uuid& connection, bool current) = 0;
  // The phone's session ended (its current control link ended).
  virtual void sessionEnded(const protocol::Uuid& device, bool lastRoute) = 0;
  virtual void videoLinkEnded(const protocol::Uuid& device, const protocol::Uuid& linkID) = 0;
  // The phone's access ended: lift whatever it holds.
  virtual void endInput(const protocol::Uuid& device) = 0;
  // A pending manual-input report goes to the agent now, ahead of a phone's
  // agent message.
  virtual void flushManualInputReport() {}
};

using RelayedLink = protocol::RelayedLink;

class LockScreenSignInService {
 public:
  virtual ~LockScreenSignInService() = default;
  // The request's secret is wiped before this returns.
  virtual void signIn(protocol::LockScreenSignInRequestPayload& payload, const AuthenticatedPeer& peer,
                      std::shared_ptr<security::SecureChannel> channel) = 0;
};

// Serves one admitted video or file link until it ends.
class LinkServices {
 public:
  virtual ~LinkServices() = default;
  virtual boost::asio::awaitable<void> serveVideoLink(protocol::Uuid device, protocol::Uuid linkID,
                                                      std::shared_ptr<protocol::FrameLink> link,
                                                      security::SecureSession session,
                                                      protocol::TransportEventStream events) = 0;
  virtual boost::asio::awaitable<void> serveFileLink(std::shared_ptr<protocol::FrameLink> link,
                                                     security::SecureSession session,
                                                     protocol::TransportEventStream events) = 0;
  // Closes the outboxes of the phone's streamers; they stop when their
  // links end.
  virtual void stopVideo(const protocol::Uuid& device) = 0;
};

// The agent's device authorizations file.
class AgentAuthorizations {
 public:
  virtual ~AgentAuthorizations() = default;
  virtual void recordPairing(const security::PairedDeviceRecord& record) = 0;
  virtual void ensureEntry(const security::PairedDeviceRecord& record) = 0;
  virtual void remove(const protocol::Bytes& publicKey) = 0;
  virtual void replaceAll(const std::vector<security::PairedDeviceRecord>& records) = 0;
};

struct ReviewPairingError {
  enum class Kind { notLinked, failed };
  Kind kind = Kind::failed;
  std::string description;
  bool operator==(const ReviewPairingError&) const = default;
};

// The store-review pairing window, with the registrar it makes from
// Anywhere's registration and the account's access token.
class ReviewWindowControl {
 public:
  virtual ~ReviewWindowControl() = default;
  // Opens a window of at most 30 days for the account and registers it;
  // notLinked without an Anywhere registration.
  virtual boost::asio::awaitable<std::expected<void, ReviewPairingError>> open(int days, protocol::Bytes accountTag) = 0;
  // Ends the window as closed by the owner, telling the backend when a
  // registrar can be made.
  virtual boost::asio::awaitable<void> close() = 0;
  virtual void removeDevice(const protocol::Uuid& device) = 0;
  // Whether the phone was paired through the window.
  virtual bool isReviewDevice(const protocol::Uuid& device) const = 0;
  // `settled` is false while the account is restoring.
  virtual void accountChanged(const std::optional<protocol::Bytes>& tag, bool settled) = 0;
  virtual void setEligible(bool eligible) = 0;
  // Asks the backend whether the window still exists and ends it if not;
  // failures end the check silently.
  virtual boost::asio::awaitable<void> refresh() = 0;
};

// Facts the pushes read.
class PushSources {
 public:
  virtual ~PushSources() = default;
  virtual protocol::RunningApplicationsPayload runningApplications() = 0;
  // The applications may have changed: the next list is read afresh.
  virtual void applicationsChanged() {}
  virtual std::optional<protocol::ReachabilityUpdatePayload> currentReachability() = 0;
};

struct SessionServices {
  std::shared_ptr<InputSession> input;
  std::shared_ptr<AnywhereAccess> anywhere;
  std::shared_ptr<LockScreenSignInService> lockScreen;
  std::shared_ptr<LinkServices> links;
  std::shared_ptr<AgentAuthorizations> agentAuthorizations;
  // Where each phone's agent relay connects (the agent's own socket when
  // empty), and the icon of an application the agent acts in.
  std::string agentSocketPath;
  std::function<std::optional<protocol::Bytes>(const std::string&)> agentAppIcon;
  // A phone's agent connection was flooded by the agent (host thread).
  std::function<void()> agentFlooded;
  // Every phone's agent task and the task that acts on the Mac, fed with
  // the phones' agent lines, the agent's activity lines and ended links.
  std::shared_ptr<agent::AgentActivityMonitor> activity;
  std::shared_ptr<PushSources> pushes;
  std::shared_ptr<ReviewWindowControl> review;
  // Forgetting deletes the phone's stored name and avatar.
  std::function<void(const protocol::Uuid&)> removeProfile;
  // Keeps the stored names and avatars of these phones only.
  std::function<void(const std::set<protocol::Uuid>&)> retainProfiles;
};

}  // namespace session
