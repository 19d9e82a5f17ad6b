#pragma once
// Provider keys of a development runtime: imported into the Keychain from
// stdin in one run, handed to the runtime's stdin at its start, never
// through its environment or command line.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bundle_settings.hpp"
#include "protocol/bytes.hpp"
#include "security/keychain/keychain_store.hpp"

namespace launcher {

// OPENROUTER_API_KEY, ANTHROPIC_API_KEY, ELEVENLABS_API_KEY; iterating gives
// ascending order.
const std::set<std::string>& credentialNames();

inline constexpr std::string_view defaultKeychainService = "dev.tavrin.brennix.credentials";
std::string keychainService(const platform::BundleSettings& info);

// Adds the item, or replaces its value when it exists; the status.
security::KeychainStatus storeCredential(const security::KeychainStore& store, std::string_view name,
                                         protocol::ByteView value);
std::optional<protocol::Bytes> readCredential(const security::KeychainStore& store, std::string_view name);

// The accepted NAME=value lines of an import text, in input order.
std::vector<std::pair<std::string, std::string>> parseCredentialImport(protocol::ByteView input);

struct ImportResult {
  int status = 0;
  std::string standardOutput;
  std::string standardError;
};
// The import text's limit: far more than the three keys need. A longer
// input is refused whole.
inline constexpr std::size_t maxImportBytes = 64 * 1024;
// The whole import mode over `input` (stdin's bytes).
ImportResult importCredentials(bool consumerBundle, const security::KeychainStore& store, protocol::ByteView input);

// The key lines for the runtime's stdin and the names they carry, in
// ascending order; nothing in a consumer bundle. A value holding a line break
// is left out: it would forge lines of its own.
struct KeyHandOver {
  protocol::Bytes payload;
  std::vector<std::string> handed;
};
KeyHandOver collectKeys(bool consumerBundle, const security::KeychainStore& store);

}  // namespace launcher
