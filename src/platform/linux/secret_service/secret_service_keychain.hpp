#pragma once
// The Keychain as items of the desktop's keyring: a Secret Service on the
// session bus, reached through libsecret. Each item carries its service,
// account and access group as attributes ("group" is empty without one) and
// the item's bytes as its secret; it is created in the default collection.
//
// The Secret Service has no "create unless there": adding looks first, then
// creates, then looks again. Of items that two writers created at once the
// oldest (then the one whose object path sorts first) is the item, for every
// reader; the other writer deletes its own and gets duplicateItem, so
// "another writer won" holds as in the file store.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_backend.hpp"

namespace platform::secret_service {

class SecretServiceKeychain final : public security::KeychainBackend {
 public:
  // None when no Secret Service runs on the session bus (none is started for
  // the asking) or its default collection stays locked.
  static std::shared_ptr<SecretServiceKeychain> connect();
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  security::KeychainStatus add(const security::KeychainQuery& attributes) override;
  security::KeychainStatus copyMatching(const security::KeychainQuery& query, security::KeychainResult& result) override;
  security::KeychainStatus update(const security::KeychainQuery& query,
                                  const security::KeychainChanges& changes) override;
  security::KeychainStatus remove(const security::KeychainQuery& query) override;

 private:
  struct Handles;
  explicit SecretServiceKeychain(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
  std::mutex lock_;
};

// The keychain for this program: the desktop's keyring when one answers,
// with every item of the file store at `files` moved into it first; the
// file store when none answers, or when some item would be left only in its
// file.
std::shared_ptr<security::KeychainBackend> chooseSystemKeychain(std::shared_ptr<security::FileKeychain> files);

}  // namespace platform::secret_service
