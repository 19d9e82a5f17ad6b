#pragma once
// This Mac's permanent identity: a device identifier and a long-term Ed25519
// signing key, created on first need and kept in the keychain.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"
#include "security/host_info.hpp"
#include "security/keychain/keychain_store.hpp"

namespace security {

inline constexpr std::string_view identityService = "com.sorvell.identity";
inline constexpr std::string_view deviceIDAccount = "local-device-id";
inline constexpr std::string_view signingKeyAccount = "longterm-signing-key";

enum class IdentityItemError { corruptItem };

// A load-or-create routine fails with a corrupt item or the keychain's error.
using IdentityError = std::variant<IdentityItemError, KeychainStore::KeychainError>;
std::string describe(const IdentityError& error);

// The two item operations the load-or-create routines need, with the meaning
// of KeychainStore::read and KeychainStore::add.
class IdentityItemStore {
 public:
  virtual ~IdentityItemStore() = default;
  virtual std::expected<std::optional<protocol::Bytes>, KeychainStore::KeychainError> read(
      std::string_view account) const = 0;
  virtual std::expected<void, KeychainStore::KeychainError> add(protocol::ByteView bytes,
                                                                std::string_view account) const = 0;
  // The service name, for log lines about an item.
  virtual std::string_view service() const = 0;
};

// A KeychainStore seen as an IdentityItemStore.
class KeychainIdentityItemStore final : public IdentityItemStore {
 public:
  explicit KeychainIdentityItemStore(KeychainStore store) : store_(std::move(store)) {}
  std::expected<std::optional<protocol::Bytes>, KeychainStore::KeychainError> read(
      std::string_view account) const override;
  std::expected<void, KeychainStore::KeychainError> add(protocol::ByteView bytes,
                                                        std::string_view account) const override;
  std::string_view service() const override;

 private:
  KeychainStore store_;
};

// The process's identity store: "com.sorvell.identity" in the default access
// group on the system keychain.
const IdentityItemStore& identityKeychain();

std::expected<crypto::Ed25519PrivateKey, IdentityError> signingKey(const IdentityItemStore& store,
                                                                   std::string_view account);
std::expected<protocol::Uuid, IdentityError> loadOrCreateDeviceID(const IdentityItemStore& store,
                                                                  std::string_view account);
std::expected<crypto::SecretBytes, IdentityError> loadOrCreateSecret(const IdentityItemStore& store,
                                                                     std::string_view account);

// A fresh random UUID with its canonical text as UTF-8 bytes.
std::pair<protocol::Uuid, protocol::Bytes> makeDeviceIDData();

struct LocalIdentity {
  protocol::Uuid deviceID;
  crypto::Ed25519PrivateKey signingKey;
  std::string name;
  std::string model;

  // The raw 32-byte public key of signingKey.
  const protocol::Bytes& publicKey() const { return signingKey.publicKeyRaw(); }

  // Reads the store on every call and keeps nothing.
  static std::expected<LocalIdentity, IdentityError> load(const IdentityItemStore& store = identityKeychain(),
                                                          const HostInfoSources& host = HostInfoSources::system());
};

}  // namespace security
