#pragma once
// Per account: the Mac's agent signing key and the Mac ID the backend gave
// when it registered that key, both in the Keychain; and the two small values
// that travel between the backend, the gateway authorizer, the private
// channel and the services that sign backend requests.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "protocol/uuid.hpp"
#include "security/crypto.hpp"
#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"

namespace agent {

struct AgentGatewayToken {
  std::string token;           // opaque, as the backend issued it
  std::int64_t expiresAt = 0;  // Unix seconds
  bool operator==(const AgentGatewayToken&) const = default;
};

struct AgentSigningIdentity {
  std::string accessToken;
  protocol::Uuid macID;
  security::crypto::Ed25519PrivateKey key;
};

class AgentGatewayKeyStore {
 public:
  virtual ~AgentGatewayKeyStore() = default;
  // Created and stored when the account has none.
  virtual std::expected<security::crypto::Ed25519PrivateKey, security::IdentityError> signingKey(
      const protocol::Uuid& owner) const = 0;
  // Any failure reads as none.
  virtual std::optional<protocol::Uuid> macID(const protocol::Uuid& owner) const = 0;
  virtual std::expected<void, security::KeychainStore::KeychainError> storeMacID(const protocol::Uuid& macID,
                                                                                 const protocol::Uuid& owner) const = 0;
  // Deletes both items of the account; failures are ignored.
  virtual void forget(const protocol::Uuid& owner) const = 0;
};

inline constexpr std::string_view gatewayKeyService = "dev.tavrin.agent.key";
inline constexpr std::string_view gatewayStateService = "dev.tavrin.agent.state";

// "agent-" + the account's UUID in lower case.
std::string gatewayItemName(const protocol::Uuid& owner);
std::string lowercaseUUID(const protocol::Uuid& id);

class KeychainAgentGatewayKeys final : public AgentGatewayKeyStore {
 public:
  KeychainAgentGatewayKeys(security::KeychainStore keys, security::KeychainStore state)
      : keys_(std::move(keys)), state_(std::move(state)) {}
  // Both services in the default access group over the system keychain.
  static KeychainAgentGatewayKeys standard();

  std::expected<security::crypto::Ed25519PrivateKey, security::IdentityError> signingKey(
      const protocol::Uuid& owner) const override;
  std::optional<protocol::Uuid> macID(const protocol::Uuid& owner) const override;
  std::expected<void, security::KeychainStore::KeychainError> storeMacID(const protocol::Uuid& macID,
                                                                         const protocol::Uuid& owner) const override;
  void forget(const protocol::Uuid& owner) const override;

 private:
  security::KeychainStore keys_;
  security::KeychainStore state_;
};

}  // namespace agent
