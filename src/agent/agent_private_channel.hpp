#pragma once
// What the host writes on the agent's stdin: the gateway credential and the
// account's memory key, each as one JSON line, re-sent to every new launcher
// process. Host thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_gateway_keys.hpp"
#include "agent/agent_host_pipe.hpp"
#include "platform/bundle_settings.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"
#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"

namespace agent {

class AgentMemoryMasterStore {
 public:
  virtual ~AgentMemoryMasterStore() = default;
  // The account's 32-byte master key, created when it does not exist yet.
  virtual std::expected<security::crypto::SecretBytes, security::IdentityError> master(
      const protocol::Uuid& account) const = 0;
};

inline constexpr std::string_view memoryMasterService = "dev.tavrin.agent.memory";

class KeychainAgentMemoryMasters final : public AgentMemoryMasterStore {
 public:
  explicit KeychainAgentMemoryMasters(security::KeychainStore store) : store_(std::move(store)) {}
  // "dev.tavrin.agent.memory" in the default access group.
  static KeychainAgentMemoryMasters standard();
  std::expected<security::crypto::SecretBytes, security::IdentityError> master(
      const protocol::Uuid& account) const override;

 private:
  security::KeychainStore store_;
};

// MacTavrinAccountMemory: a Boolean true, or the text "YES".
bool accountMemoryEnabled(const platform::BundleSettings& settings);

class AgentCredentialSink {
 public:
  virtual ~AgentCredentialSink() = default;
  virtual void setGatewayToken(std::optional<AgentGatewayToken> token) = 0;
};

class AgentMemoryKeySink {
 public:
  virtual ~AgentMemoryKeySink() = default;
  virtual void setAccount(std::optional<protocol::Uuid> account) = 0;
};

class AgentPrivateChannel final : public AgentCredentialSink, public AgentMemoryKeySink {
 public:
  AgentPrivateChannel(bool accountMemory, std::shared_ptr<const AgentMemoryMasterStore> masters);

  // The supervisor's launch: the current credential, then (with account
  // memory) the current memory key.
  void attach(std::shared_ptr<AgentHostPipe> pipe);
  void detach();

  // Stores the token (or its absence) and sends it.
  void setGatewayToken(std::optional<AgentGatewayToken> token) override;
  void setAccount(std::optional<protocol::Uuid> account) override;

  void sendGatewayToken();
  void sendMemoryKey();

  static PipeObject credentialLine(const std::optional<AgentGatewayToken>& token);

  bool accountMemory() const { return accountMemory_; }
  const std::optional<AgentGatewayToken>& token() const { return token_; }

  // After a token line was written.
  std::function<void()> onTokenSent;

 private:
  bool accountMemory_;
  std::shared_ptr<const AgentMemoryMasterStore> masters_;
  std::shared_ptr<AgentHostPipe> pipe_;
  std::optional<AgentGatewayToken> token_;
  std::optional<protocol::Uuid> account_;
};

}  // namespace agent
