#pragma once
// Without an input display there is no remote input path, but phones still
// send their names, pictures, agent messages and Live Activity tokens on their
// control links: this stands in the input path's place and hands on only those.
#include <functional>
#include <memory>

#include "protocol/payloads/profile.hpp"
#include "session/session_services.hpp"

namespace session {

class ProfileOnlySession final : public InputSession {
 public:
  // What a trusted phone's profile is handed to, as the input path's
  // `applyProfile`.
  using ApplyProfile =
      std::function<void(const protocol::PeerProfilePayload&, const protocol::Uuid&, platform::WallClock::time_point)>;

  ProfileOnlySession(std::shared_ptr<SessionTrustStore> trusted, ApplyProfile applyProfile, const platform::Clock& clock)
      : trusted_(std::move(trusted)), applyProfile_(std::move(applyProfile)), clock_(clock) {}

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
    applyProfile_(*profile, device, clock_.wallNow());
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
  std::shared_ptr<SessionTrustStore> trusted_;
  ApplyProfile applyProfile_;
  const platform::Clock& clock_;
};

}  // namespace session
