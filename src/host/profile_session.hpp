#pragma once
// Without an input display there is no remote input path, but phones still
// send their names, pictures, agent messages and Live Activity tokens on their
// control links: this stands in the input path's place and hands on only those.
#include <functional>
#include <memory>

#include "files/peer_profile_store.hpp"
#include "session/session_services.hpp"

namespace host {

class ProfileOnlySession final : public session::InputSession {
 public:
  ProfileOnlySession(std::shared_ptr<session::SessionTrustStore> trusted, files::PeerProfileStore& profiles,
                     const platform::Clock& clock)
      : trusted_(std::move(trusted)), profiles_(profiles), clock_(clock) {}

  void handleSessionMessage(const protocol::ProtocolMessage& message, const protocol::Uuid& device,
                            const protocol::Uuid& connection) override {
    if (const auto* agent = message.payloadAs<protocol::AgentMessagePayload>();
        message.kind == protocol::MessageKind::agentMessage && agent) {
      if (onAgentMessage) onAgentMessage(agent->json, device, connection);
      return;
    }
    if (const auto* token = message.payloadAs<protocol::LiveActivityTokenPayload>();
        message.kind == protocol::MessageKind::liveActivityToken && token) {
      if (trusted_->record(device) && onLiveActivityToken) onLiveActivityToken(device, *token);
      return;
    }
    const auto* profile = message.payloadAs<protocol::PeerProfilePayload>();
    if (message.kind != protocol::MessageKind::peerProfile || !profile || !trusted_->record(device)) return;
    profiles_.apply(*profile, device, clock_.wallNow());
  }
  void controlLinkAdmitted(const protocol::Uuid&) override {}
  void reevaluate(const std::set<protocol::Uuid>&) override {}
  void controlLinkEnded(const protocol::Uuid&, const protocol::Uuid&, bool) override {}
  void sessionEnded(const protocol::Uuid&, bool) override {}
  void videoLinkEnded(const protocol::Uuid&, const protocol::Uuid&) override {}
  void endInput(const protocol::Uuid&) override {}

  // The agent needs no display: a phone's agent messages still go on.
  std::function<void(const protocol::Bytes&, const protocol::Uuid&, const protocol::Uuid&)> onAgentMessage;
  // A trusted phone's Live Activity token, for the pusher that follows it.
  std::function<void(const protocol::Uuid&, const protocol::LiveActivityTokenPayload&)> onLiveActivityToken;

 private:
  std::shared_ptr<session::SessionTrustStore> trusted_;
  files::PeerProfileStore& profiles_;
  const platform::Clock& clock_;
};

}  // namespace host
