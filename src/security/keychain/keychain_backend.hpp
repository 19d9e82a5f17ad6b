#pragma once
// The four generic-password operations under the Keychain store, with the
// platform's status meanings. Queries carry only the attributes the store
// uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/bytes.hpp"

namespace security {

using KeychainStatus = std::int32_t;

namespace keychain_status {
inline constexpr KeychainStatus success = 0;
inline constexpr KeychainStatus duplicateItem = -25299;
inline constexpr KeychainStatus itemNotFound = -25300;
inline constexpr KeychainStatus invalidOwnerEdit = -25244;
inline constexpr KeychainStatus ioError = -36;
inline constexpr KeychainStatus invalidParameter = -50;
}  // namespace keychain_status

// Every item of the store is readable after the first unlock, on this device
// only; it is the one class there is.
enum class KeychainAccessibility { afterFirstUnlockThisDeviceOnly };
enum class KeychainMatchLimit { one, all };

// A query, or the attributes of an item to add. Absent fields are left out.
struct KeychainQuery {
  std::string service;
  std::optional<std::string> account;
  std::optional<std::string> accessGroup;
  std::optional<KeychainAccessibility> accessible;
  std::optional<protocol::Bytes> valueData;
  bool returnData = false;
  bool returnAttributes = false;
  std::optional<KeychainMatchLimit> matchLimit;
  bool operator==(const KeychainQuery&) const = default;
};

struct KeychainItemAttributes {
  std::optional<std::string> account;
  std::string service;
  std::optional<std::string> accessGroup;
  bool operator==(const KeychainItemAttributes&) const = default;
};

// What copyMatching found: the item's bytes, or one attribute set per item.
using KeychainResult = std::variant<std::monostate, protocol::Bytes, std::vector<KeychainItemAttributes>>;

// Only the value changes in an update.
struct KeychainChanges {
  protocol::Bytes valueData;
};

class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  virtual KeychainStatus add(const KeychainQuery& attributes) = 0;
  virtual KeychainStatus copyMatching(const KeychainQuery& query, KeychainResult& result) = 0;
  virtual KeychainStatus update(const KeychainQuery& query, const KeychainChanges& changes) = 0;
  // `delete` of the platform.
  virtual KeychainStatus remove(const KeychainQuery& query) = 0;
  // One item's bytes into `bytes` (its room reused): copyMatching of that
  // account with returnData, without a query made for it.
  virtual KeychainStatus readItem(std::string_view service, const std::optional<std::string>& accessGroup,
                                  std::string_view account, protocol::Bytes& bytes);
};

// Our own wording of a status; none for a status we do not know.
std::optional<std::string> keychainStatusMessage(KeychainStatus status);

}  // namespace security
