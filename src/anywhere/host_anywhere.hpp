#pragma once
// The host's one Anywhere coordinator: whether this computer is registered
// for Anywhere use, whether its owner wants it on, whether anyone is signed
// in, and whether the presence at the relay is up. It owns the presence, the
// registration lifecycle and a pre-authentication gate of its own for
// relayed links; it publishes the status, the owner's choice, a phone that
// is linking and the last failure for the window and the phones' status.
//
// It also runs the flows that bind a phone: answering a link request,
// storing the registration the phone committed, turning Anywhere on,
// waiting for it to be turned on, and unlinking a forgotten phone.
//
// Host thread only. The presence runs on its own strand; what it reports
// reaches the coordinator through tasks posted to the host thread.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "anywhere/anywhere_presence.hpp"
#include "anywhere/control_plane.hpp"
#include "anywhere/link_answer.hpp"
#include "anywhere/mac_registration.hpp"
#include "anywhere/network_interfaces.hpp"
#include "anywhere/registration_lifecycle.hpp"
#include "anywhere/relay_frame_link.hpp"
#include "anywhere/relay_socket.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pre_authentication_gate.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/payloads/anywhere.hpp"
#include "security/identity.hpp"

namespace anywhere {

class HostAnywhere : public std::enable_shared_from_this<HostAnywhere> {
 public:
  enum class Status { unavailable, off, connecting, online, retrying, unlinked };

  struct Linking {
    std::string deviceName;
    std::chrono::system_clock::time_point since;
    bool operator==(const Linking&) const = default;
  };

  // The presence as the coordinator drives it; the real one is
  // AnywherePresence, tests hand in a recording one.
  class PresenceConnection {
   public:
    virtual ~PresenceConnection() = default;
    virtual void start(AnywhereMacRegistration registration) = 0;
    virtual void stop() = 0;
    virtual void networkBack(bool flag) = 0;
  };
  using PresenceFactory = std::function<std::shared_ptr<PresenceConnection>(
      AnywherePresence::Dependencies, std::function<void(std::shared_ptr<RelayFrameLink>)> onLink,
      std::function<void(AnywherePresence::State)> onState)>;

  using AccessToken = std::function<boost::asio::awaitable<std::expected<std::string, std::string>>()>;
  using LinkHandler = std::function<void(std::shared_ptr<RelayFrameLink>)>;

  struct Dependencies {
    platform::Executor executor;  // the host thread
    std::shared_ptr<platform::Timers> timers;
    AnywhereStores stores;
    // Opens relay sockets (the relay's presence and accept sockets).
    RelaySocketFactory sockets;
    // The bundle's short version text; none when it has none.
    std::optional<std::string> appVersion;
    // This computer's identity in the phone protocol.
    std::function<std::expected<security::LocalIdentity, security::IdentityError>()> localIdentity;
    // Unset: an AnywherePresence on a strand of `executor`.
    PresenceFactory makePresence;
  };

  static constexpr int preAuthLimit = 4;
  static constexpr std::chrono::seconds preAuthDeadline{10};
  static constexpr std::chrono::seconds recheckInterval{600};

  // `controlPlane` none: this build has no backend configuration and
  // Anywhere cannot work.
  static std::shared_ptr<HostAnywhere> make(std::optional<AnywhereControlPlane> controlPlane, LinkHandler onLink,
                                            Dependencies deps);
  HostAnywhere(std::optional<AnywhereControlPlane> controlPlane, LinkHandler onLink, Dependencies deps);
  ~HostAnywhere();
  HostAnywhere(const HostAnywhere&) = delete;
  HostAnywhere& operator=(const HostAnywhere&) = delete;

  // Set once after construction: the session's end of every relayed
  // session, and the signed-in account's access token.
  std::function<boost::asio::awaitable<void>()> endRelaySessions;
  AccessToken accessToken;
  // Told each time a registration check lets the registration be served
  // again: what was read about this computer while the check ran (the
  // review window's eligibility) can be read again.
  std::function<void()> onServable;

  // The published values; every assignment is announced.
  const pairing::Published<Status>& status() const { return status_; }
  const pairing::Published<AnywherePreferenceRead>& preference() const { return preference_; }
  const pairing::Published<std::optional<Linking>>& linking() const { return linking_; }
  const pairing::Published<std::optional<std::string>>& lastError() const { return lastError_; }
  // The session's switch-off flow writes these.
  void setPreference(AnywherePreferenceRead preference) { preference_.set(preference); }
  void setLinking(std::optional<Linking> linking) { linking_.set(std::move(linking)); }
  void setLastError(std::optional<std::string> error) { lastError_.set(std::move(error)); }
  bool savePreference(AnywherePreference preference) const;

  const std::optional<AnywhereControlPlane>& controlPlane() const { return controlPlane_; }
  const std::optional<protocol::Bytes>& accountTag() const { return accountTag_; }
  bool dormant() const { return dormant_; }
  AnywhereRegistrationLifecycle& lifecycle() const { return *lifecycle_; }
  pairing::PreAuthGate& preAuth() const { return *preAuth_; }
  const AnywhereStores& stores() const { return deps_.stores; }

  void goOnline(const AnywhereMacRegistration& registration);
  void applyPresenceState(const AnywherePresence::State& state);
  bool isLinked() const;
  // The lifecycle may serve the registration, and no account change
  // withholds it.
  bool mayServe() const { return serving(); }
  std::optional<MacAnywhereReport> report() const;
  // Every relayed link the presence hands over.
  void admitRelayLink(std::shared_ptr<RelayFrameLink> link);
  // A relayed link finished authenticating, whatever its result.
  void releasePreAuthSlot() { preAuth_->release(); }

  // A new network path (none: a wake, with `force`).
  void networkChanged(const std::optional<NetworkPath>& path, bool force);
  static std::string pathSignature(const NetworkPath& path);

  void goDormant();
  void resume();
  void accountSignedIn(std::optional<protocol::Bytes> tag);

  // Drops the stored registration when it is the one given.
  void forgetRegistration(const protocol::Uuid& macCloudID);
  // One JSON item of the state store as text; none when absent, unreadable
  // or no JSON.
  std::optional<std::string> readStateJSON(std::string_view account) const;
  std::optional<AnywhereMacRegistration> storedRegistration() const;

  // Linking and unlinking.
  enum class AnswerError { identity, anywhereKey, signing };
  std::expected<protocol::AnywhereLinkResponsePayload, AnswerError> answerLinkRequest(
      const protocol::AnywhereLinkRequestPayload& request, const protocol::Uuid& phoneID,
      const protocol::Bytes& phoneIdentityKey, const std::string& phoneName);
  void commitLink(const protocol::AnywhereLinkCommittedPayload& payload);
  void turnOn();
  boost::asio::awaitable<bool> awaitReady(platform::UptimeClock::duration timeout);
  void unlinkPhone(const protocol::Bytes& phoneIdentityKey);

  // For tests: the presence once made, and whether a recheck loop runs.
  const std::shared_ptr<PresenceConnection>& presence() const { return presence_; }
  bool rechecking() const { return recheck_ && !recheck_.isFinished(); }

 private:
  void buildLifecycle();
  void onResume();
  boost::asio::awaitable<void> onEndSessions();
  void scheduleRecheck();
  static boost::asio::awaitable<void> recheckLoop(std::weak_ptr<HostAnywhere> weak,
                                                  std::shared_ptr<AnywhereRegistrationLifecycle> lifecycle,
                                                  std::shared_ptr<platform::Timers> timers, AnywhereStores stores);
  bool serving() const;
  std::shared_ptr<PresenceConnection> makePresence();

  pairing::Published<Status> status_;
  pairing::Published<AnywherePreferenceRead> preference_;
  pairing::Published<std::optional<Linking>> linking_;
  pairing::Published<std::optional<std::string>> lastError_;
  std::optional<AnywhereControlPlane> controlPlane_;
  std::shared_ptr<pairing::PreAuthGate> preAuth_;
  std::shared_ptr<PresenceConnection> presence_;
  bool dormant_ = false;
  LinkHandler onLink_;
  std::optional<protocol::Bytes> accountTag_;
  std::shared_ptr<AnywhereRegistrationLifecycle> lifecycle_;
  platform::TaskHandle recheck_;
  std::optional<std::string> lastPathSignature_;
  Dependencies deps_;
  // The account under which the registration was last served: owned by it,
  // or assumed to be when its check could not be read and no other account
  // had been signed in before. An unreadable check under another account
  // does not serve the registration; `withheld_` says so until a check
  // reads.
  std::optional<protocol::Bytes> servedFor_;
  bool withheld_ = false;
};

}  // namespace anywhere
