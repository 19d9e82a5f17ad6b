#pragma once
// The continuation grant as one Keychain item, "current", holding the
// grant's JSON text. "until" is seconds since 2001-01-01 with its fraction,
// kept to the microsecond; a date more than some 126 years from 2001 is not
// taken as one.
#include <optional>
#include <string>

#include "continuation/task_continuation.hpp"
#include "security/keychain/keychain_store.hpp"

namespace continuation {

inline constexpr const char* continuationKeychainService = "dev.tavrin.brennix.task-continuation";
inline constexpr const char* continuationKeychainAccount = "current";

// The grant's JSON text, and back; none for text that is not a grant.
std::string encodeGrant(const Grant& grant);
std::optional<Grant> decodeGrant(std::string_view text);

class KeychainTaskContinuationStore final : public TaskContinuationStore {
 public:
  explicit KeychainTaskContinuationStore(security::KeychainStore keychain) : keychain_(std::move(keychain)) {}
  std::optional<Grant> load() const override;
  void save(const std::optional<Grant>& grant) override;

 private:
  security::KeychainStore keychain_;
};

}  // namespace continuation
