/*
 * Adapts three session objects to the one interface the input path calls: access and trust
 * questions are answered inline, and everything else goes through the manager.
 */
#pragma once
// The session manager, the remote-access gate and the trust store as the
// input path needs them. Host thread only.
#include <memory>
#include <optional>
#include <string>

#include "session/input_effects.hpp"
#include "session/session_services.hpp"

namespace session {

// Declared only, since no inline method here uses the manager; those that do are defined where its
// full type is known.
class HostSessionManager;

// The manager is held weakly.
class SessionInputPathHost final : public InputPathHost {
 public:
  // `access` and `trust` must not be null, as they are used without a check.
  SessionInputPathHost(std::weak_ptr<HostSessionManager> manager, std::shared_ptr<RemoteAccessEnforcement> access,
                       std::shared_ptr<SessionTrustStore> trust)
      : manager_(std::move(manager)), access_(std::move(access)), trust_(std::move(trust)) {}

  bool accessAllowed(const protocol::Uuid& device) const override { return access_->check(device); }
  std::shared_ptr<PhoneLine> controlLine(const protocol::Uuid& device) override;
  bool screenLockedNotified() const override;
  std::optional<protocol::Uuid> controlConnection(const protocol::Uuid& device) const override;
  // Being trusted only means having a record; whether the phone may act now is accessAllowed's
  // answer.
  bool isTrusted(const protocol::Uuid& device) const override { return trust_->record(device).has_value(); }
  void logInputDelay(const std::string& summary, const protocol::Uuid& connection) override;
  void publishRunningApplications() override;
  void forwardAgentMessage(const protocol::Bytes& json, const protocol::Uuid& device,
                           const protocol::Uuid& connection) override;

 private:
  std::weak_ptr<HostSessionManager> manager_;
  std::shared_ptr<RemoteAccessEnforcement> access_;
  std::shared_ptr<SessionTrustStore> trust_;
};

}  // namespace session
