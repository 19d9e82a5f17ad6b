#include "agent/agent_gateway_keys.hpp"

#include <algorithm>
#include <cctype>

namespace agent {

std::string lowercaseUUID(const protocol::Uuid& id) {
  auto text = id.uuidString();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string gatewayItemName(const protocol::Uuid& owner) { return "agent-" + lowercaseUUID(owner); }

KeychainAgentGatewayKeys KeychainAgentGatewayKeys::standard() {
  const auto& group = security::KeychainStore::defaultAccessGroup();
  auto backend = security::KeychainStore::systemKeychain();
  return KeychainAgentGatewayKeys(security::KeychainStore(std::string(gatewayKeyService), group, backend),
                                  security::KeychainStore(std::string(gatewayStateService), group, backend));
}

std::expected<security::crypto::Ed25519PrivateKey, security::IdentityError> KeychainAgentGatewayKeys::signingKey(
    const protocol::Uuid& owner) const {
  return security::signingKey(security::KeychainIdentityItemStore(keys_), gatewayItemName(owner));
}

std::optional<protocol::Uuid> KeychainAgentGatewayKeys::macID(const protocol::Uuid& owner) const {
  auto item = state_.read(gatewayItemName(owner));
  if (!item || !*item) return std::nullopt;
  const auto& bytes = **item;
  if (!protocol::isValidUTF8(protocol::ByteView(bytes))) return std::nullopt;
  return protocol::Uuid::parse(protocol::toString(bytes));
}

std::expected<void, security::KeychainStore::KeychainError> KeychainAgentGatewayKeys::storeMacID(
    const protocol::Uuid& macID, const protocol::Uuid& owner) const {
  return state_.save(protocol::asBytes(macID.uuidString()), gatewayItemName(owner));
}

void KeychainAgentGatewayKeys::forget(const protocol::Uuid& owner) const {
  (void)keys_.deleteItem(gatewayItemName(owner));
  (void)state_.deleteItem(gatewayItemName(owner));
}

}  // namespace agent
