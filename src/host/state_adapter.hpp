/*
 * Answers the state adapter by asking the session manager, trust store, pairing objects and
 * availability keeper at the time of each question. It keeps no state of its own beyond references
 * to them, so all five must outlive it. Status travels the other way, from the adapter through
 * publishStatus to the session manager.
 */
#pragma once
// The state adapter's view of the session manager, the trusted phones and
// pairing, for the composition root to hand it.
#include <memory>

#include "app/availability_keeper.hpp"
#include "app/state_adapter.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "session/host_session_manager.hpp"
#include "session/session_services.hpp"

namespace host {

class SessionStateSources final : public app::StateSources {
 public:
  SessionStateSources(session::HostSessionManager& session, const session::SessionTrustStore& trusted,
                      const pairing::PairingCoordinator& coordinator, const pairing::PairingRequestCenter& requests,
                      const app::SystemAvailabilityKeeper& availability)
      : session_(session), trusted_(trusted), coordinator_(coordinator), requests_(requests), availability_(availability) {}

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

 private:
  // The only source held without const: among these members, a change to the host's state can go
  // only through the session manager, while the other four are there to be read.
  session::HostSessionManager& session_;
  const session::SessionTrustStore& trusted_;
  const pairing::PairingCoordinator& coordinator_;
  const pairing::PairingRequestCenter& requests_;
  const app::SystemAvailabilityKeeper& availability_;
};

}  // namespace host
