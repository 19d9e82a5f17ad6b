#include "session/keychain_trust_store.hpp"

namespace session {

std::expected<void, std::string> KeychainSessionTrustStore::remove(const protocol::Uuid& id) const {
  auto removed = store_.remove(id);
  if (!removed) return std::unexpected(removed.error().message());
  return {};
}

}  // namespace session
