#pragma once
// Small secrets and records as generic-password items: one service name, an
// optional access group, the item's bytes addressed by account name.
//
// Linux has no legacy file-based keychain. The legacy clean-up asks a
// LegacyKeychain, whose default finds nothing, so a delete answered with
// invalidOwnerEdit (which the file store never gives) ends as "nothing to
// remove".
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.hpp"
#include "security/keychain/keychain_backend.hpp"

namespace platform {
class BundleSettings;
}

namespace security {

class LegacyKeychain {
 public:
  virtual ~LegacyKeychain() = default;
  // success when an item of that service and account exists, itemNotFound
  // when none does.
  virtual KeychainStatus findGenericPassword(std::string_view service, std::string_view account) = 0;
  virtual KeychainStatus deleteGenericPassword(std::string_view service, std::string_view account) = 0;
};

// There is no legacy keychain: nothing is ever found.
std::shared_ptr<LegacyKeychain> noLegacyKeychain();

class KeychainStore {
 public:
  struct KeychainError {
    KeychainStatus status = 0;
    bool operator==(const KeychainError&) const = default;
    // Our text for the status, else "Keychain error (<status>)".
    std::string message() const;
  };

  KeychainStore(std::string service, std::optional<std::string> accessGroup, std::shared_ptr<KeychainBackend> backend,
                std::shared_ptr<LegacyKeychain> legacy = noLegacyKeychain());

  // A store of the default access group over the system keychain.
  static KeychainStore standard(std::string service);
  // MacTavrinKeychainAccessGroup of the running bundle, read once.
  static const std::optional<std::string>& defaultAccessGroup();
  static std::optional<std::string> accessGroupFrom(const platform::BundleSettings& settings);
  // The process's keychain: the one the program chose with
  // useSystemKeychain, else the file store under
  // $XDG_DATA_HOME/MacTavrin/keychain, one per process.
  static std::shared_ptr<KeychainBackend> systemKeychain();
  // Chosen once at the start, before any store is made.
  static void useSystemKeychain(std::shared_ptr<KeychainBackend> backend);

  std::expected<std::optional<protocol::Bytes>, KeychainError> read(std::string_view account) const;
  // The same into `bytes`, whose room is reused; false when there is no item.
  std::expected<bool, KeychainError> readInto(std::string_view account, protocol::Bytes& bytes) const;
  // Creates or replaces.
  std::expected<void, KeychainError> save(protocol::ByteView bytes, std::string_view account) const;
  // Creates only; an existing item fails with duplicateItem and is left as is.
  std::expected<void, KeychainError> add(protocol::ByteView bytes, std::string_view account) const;
  // A missing item is not an error.
  std::expected<void, KeychainError> deleteItem(std::string_view account) const;
  std::expected<std::vector<std::string>, KeychainError> accounts() const;
  std::expected<void, KeychainError> deleteLegacyItem(std::string_view account) const;

  KeychainQuery itemQuery(std::string_view account) const;
  KeychainQuery addQuery(std::string_view account) const;
  KeychainQuery listQuery() const;

  const std::string& service() const { return service_; }
  const std::optional<std::string>& accessGroup() const { return accessGroup_; }
  KeychainBackend& backend() const { return *backend_; }

 private:
  KeychainQuery applyingAccessGroup(KeychainQuery query) const;

  std::string service_;
  std::optional<std::string> accessGroup_;
  std::shared_ptr<KeychainBackend> backend_;
  std::shared_ptr<LegacyKeychain> legacy_;
};

}  // namespace security
