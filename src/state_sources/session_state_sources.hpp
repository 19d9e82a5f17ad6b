#pragma once
// The state adapter's view of the session manager, the trusted phones and
// pairing, for the composition root to hand it.
#include <functional>
#include <memory>
#include <vector>

#include "app/availability_keeper.hpp"
#include "anywhere/host_anywhere.hpp"
#include "app/state_adapter.hpp"
#include "files/peer_profile_store.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "session/host_session_manager.hpp"
#include "session/session_services.hpp"

namespace state_sources {

class SessionStateSources final : public app::StateSources {
 public:
  SessionStateSources(session::HostSessionManager& session, const session::SessionTrustStore& trusted,
                      pairing::PairingCoordinator& coordinator, pairing::PairingRequestCenter& requests,
                      const app::SystemAvailabilityKeeper& availability)
      : session_(session), trusted_(trusted), coordinator_(coordinator), requests_(requests), availability_(availability) {}

  // The phones of the Mac's current account, from the trusted ones; all of
  // them when unset.
  std::function<std::vector<security::PairedDeviceRecord>(const std::vector<security::PairedDeviceRecord>&)>
      forCurrentAccount;

  std::string macName() const override;
  bool isAdvertising() const override { return session_.isAdvertising(); }
  std::vector<ConnectedPhone> connectedPhones() const override;
  std::map<protocol::Uuid, platform::WallClock::time_point> reconnectingSince() const override;
  std::optional<protocol::Uuid> connectingPhone() const override { return session_.connectingPeer(); }
  std::vector<PairedPhone> pairedPhones() const override;
  Pairing pairing() const override;
  std::vector<ConnectedPhoneTime> connectedTimes() const override;
  bool displaysAsleep() const override { return availability_.displayIsAsleep(); }
  void publishStatus(const protocol::MacStatusPayload& payload) override { session_.publishStatus(payload); }
  void forgetPhone(const protocol::Uuid& id) override;

  void acceptPairingRequest() override { requests_.accept(); }
  void declinePairingRequest() override { requests_.decline(); }
  void dismissPairingRequest() override { requests_.dismiss(); }
  void ensurePairingCode() override { coordinator_.ensureCode(); }
  // The coordinator's own dismissal keeps a running lock-out, so cancelling
  // the code screen cannot cut five wrong codes' wait short.
  void clearPairingCode() override { coordinator_.dismissCode(); }
  void clearPairingOutcome() override { coordinator_.clearOutcome(); }
  std::optional<std::string> forgetPhoneAndNotify(const protocol::Uuid& id) override;
  std::optional<app::MacTaskReadinessInputs> readinessInputs() const override {
    return readinessFacts ? readinessFacts() : std::nullopt;
  }
  // Anywhere Access; none: unavailable.
  std::shared_ptr<anywhere::HostAnywhere> anywhereCoordinator;
  // The owner's switch-off of Anywhere; `done` runs once it finished.
  std::function<void(std::function<void()> done)> turnOffAnywhereHook;
  std::optional<app::AnywhereFacts> anywhere() const override;
  void turnOnAnywhere() override {
    if (anywhereCoordinator) anywhereCoordinator->turnOn();
  }
  void turnOffAnywhere(std::function<void()> done) override {
    if (turnOffAnywhereHook) turnOffAnywhereHook(std::move(done));
    else done();
  }
  std::optional<protocol::MacAnywhereReport> anywhereReport() const override;
  // The agent's and the account's facts; unset until both exist.
  std::function<std::optional<app::MacTaskReadinessInputs>()> readinessFacts;
  // The profiles the phones sent; none: no owner profile.
  const files::PeerProfileStore* profiles = nullptr;
  std::optional<app::MacSnapshot::Account> ownerProfile(const std::set<protocol::Uuid>& ids) const override;

 private:
  std::optional<std::string> pairingLink(const std::optional<std::string>& code) const;

  session::HostSessionManager& session_;
  const session::SessionTrustStore& trusted_;
  pairing::PairingCoordinator& coordinator_;
  pairing::PairingRequestCenter& requests_;
  // Read once for the life of the process; none when the keychain failed.
  mutable std::optional<protocol::Uuid> localDeviceID_;
  mutable std::optional<protocol::Bytes> localIdentityKey_;
  mutable bool identityRead_ = false;
  const app::SystemAvailabilityKeeper& availability_;
};

}  // namespace state_sources
