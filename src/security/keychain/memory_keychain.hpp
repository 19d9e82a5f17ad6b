#pragma once
// A Keychain in memory, for tests and for a process without a home folder.
// Same status rules as the file store.
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "security/keychain/keychain_backend.hpp"

namespace security {

class MemoryKeychain final : public KeychainBackend {
 public:
  KeychainStatus add(const KeychainQuery& attributes) override;
  KeychainStatus copyMatching(const KeychainQuery& query, KeychainResult& result) override;
  KeychainStatus update(const KeychainQuery& query, const KeychainChanges& changes) override;
  KeychainStatus remove(const KeychainQuery& query) override;

  std::size_t itemCount() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // group, service, account
  mutable std::mutex mutex_;
  std::map<Key, protocol::Bytes> items_;
};

}  // namespace security
