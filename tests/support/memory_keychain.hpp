/*
 * Declares a keychain backend that holds its items in a mutex-guarded map, so they last only as
 * long as the object and calls may come from several threads.
 */
#pragma once
// A Keychain in memory for tests, with the file store's status rules.
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "security/keychain/keychain_backend.hpp"

namespace testsupport {

class MemoryKeychain final : public security::KeychainBackend {
 public:
  security::KeychainStatus add(const security::KeychainQuery& attributes) override;
  security::KeychainStatus copyMatching(const security::KeychainQuery& query, security::KeychainResult& result) override;
  security::KeychainStatus update(const security::KeychainQuery& query,
                                  const security::KeychainChanges& changes) override;
  security::KeychainStatus remove(const security::KeychainQuery& query) override;

  // Counts the items of all groups and services together.
  std::size_t itemCount() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // group, service, account
  mutable std::mutex mutex_;
  // Ordered by group, then service, then account, which makes the first match of a search
  // predictable.
  std::map<Key, protocol::Bytes> items_;
};

}  // namespace testsupport
