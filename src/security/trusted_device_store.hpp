#pragma once
// The trusted phones: one keychain item per phone holding its record's JSON,
// and a process-wide cache of the decoded list.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/uuid.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/paired_device_record.hpp"

namespace security {

inline constexpr std::string_view trustedDevicesService = "com.sorvell.trusteddevices";

using TrustedDeviceSaveError = std::variant<RecordCodingError, KeychainStore::KeychainError>;

// What the authenticator needs of the store.
class TrustStore {
 public:
  virtual ~TrustStore() = default;
  virtual std::optional<PairedDeviceRecord> record(const protocol::Uuid& id) const = 0;
  virtual std::expected<void, TrustedDeviceSaveError> save(const PairedDeviceRecord& record) const = 0;
};

class TrustedDeviceListCache {
 public:
  using Loader = std::function<std::vector<PairedDeviceRecord>()>;

  static TrustedDeviceListCache& shared();

  // The cached list, or the loader's result; a load that overlaps an
  // invalidation of the key is returned but not kept.
  std::vector<PairedDeviceRecord> records(const std::string& key, const Loader& loader);
  void invalidate(const std::string& key);

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<PairedDeviceRecord>> lists_;
  std::map<std::string, std::uint64_t> generations_;
};

class TrustedDeviceStore final : public TrustStore {
 public:
  explicit TrustedDeviceStore(KeychainStore keychain);
  // "com.sorvell.trusteddevices" in the default access group on the system keychain.
  static TrustedDeviceStore system();

  // None when there is no item, the read fails or the JSON does not decode.
  std::optional<PairedDeviceRecord> record(const protocol::Uuid& id) const override;
  std::expected<void, TrustedDeviceSaveError> save(const PairedDeviceRecord& record) const override;
  std::expected<void, KeychainStore::KeychainError> remove(const protocol::Uuid& id) const;
  // Read afresh, newest pairing first; unreadable items are skipped.
  std::vector<PairedDeviceRecord> allRecords() const;
  std::vector<PairedDeviceRecord> cachedRecords() const;

  // Service, U+001F, access group (empty when none).
  const std::string& cacheKey() const { return cacheKey_; }
  const KeychainStore& keychain() const { return keychain_; }

 private:
  KeychainStore keychain_;
  std::string cacheKey_;
  // A phone's record is looked up several times in each of its sessions;
  // its item's bytes still come from the keychain each time, and only bytes
  // that differ from the ones last decoded for it are decoded again. Shared
  // by the store's copies.
  struct Decoded {
    std::string account;
    protocol::Bytes bytes;
    protocol::Bytes read;
    bool known = false;
    std::optional<PairedDeviceRecord> record;
  };
  struct DecodedRecords {
    std::mutex lock;
    std::map<protocol::Uuid, Decoded> records;
  };
  std::shared_ptr<DecodedRecords> decoded_;
};

}  // namespace security
