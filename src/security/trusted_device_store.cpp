#include "security/trusted_device_store.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace security {

TrustedDeviceListCache& TrustedDeviceListCache::shared() {
  static TrustedDeviceListCache cache;
  return cache;
}

std::vector<PairedDeviceRecord> TrustedDeviceListCache::records(const std::string& key, const Loader& loader) {
  std::optional<std::uint64_t> generation;
  {
    std::lock_guard guard(lock_);
    if (auto it = lists_.find(key); it != lists_.end()) return it->second;
    if (auto it = generations_.find(key); it != generations_.end()) generation = it->second;
  }
  auto loaded = loader();
  {
    std::lock_guard guard(lock_);
    std::optional<std::uint64_t> now;
    if (auto it = generations_.find(key); it != generations_.end()) now = it->second;
    if (now == generation) lists_[key] = loaded;
  }
  return loaded;
}

void TrustedDeviceListCache::invalidate(const std::string& key) {
  std::lock_guard guard(lock_);
  lists_.erase(key);
  ++generations_[key];
}

TrustedDeviceStore TrustedDeviceStore::system() {
  return TrustedDeviceStore(KeychainStore::standard(std::string(trustedDevicesService)));
}

std::string TrustedDeviceStore::cacheKey() const {
  std::string key(keychain_.service());
  key.push_back('\x1F');
  if (keychain_.accessGroup()) key.append(*keychain_.accessGroup());
  return key;
}

namespace {
// A phone's record is looked up several times in each of its sessions; the
// item's bytes still come from the keychain each time, and only bytes that
// differ from the ones last decoded for it are decoded again.
class DecodedRecords {
 public:
  static DecodedRecords& shared() {
    static DecodedRecords records;
    return records;
  }
  std::optional<PairedDeviceRecord> find(const std::string& key, const protocol::Bytes& bytes) {
    std::lock_guard guard(lock_);
    auto it = records_.find(key);
    if (it == records_.end() || it->second.first != bytes) return std::nullopt;
    return it->second.second;
  }
  void keep(const std::string& key, const protocol::Bytes& bytes, const PairedDeviceRecord& record) {
    std::lock_guard guard(lock_);
    if (records_.size() >= 64 && !records_.contains(key)) records_.clear();
    records_[key] = {bytes, record};
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::pair<protocol::Bytes, PairedDeviceRecord>> records_;
};
}  // namespace

std::optional<PairedDeviceRecord> TrustedDeviceStore::record(const protocol::Uuid& id) const {
  const auto account = id.uuidString();
  auto bytes = keychain_.read(account);
  if (!bytes || !*bytes) return std::nullopt;
  const auto key = cacheKey() + '\x1F' + account;
  if (auto known = DecodedRecords::shared().find(key, **bytes)) return known;
  auto record = decodePairedDeviceRecord(**bytes);
  if (!record) return std::nullopt;
  DecodedRecords::shared().keep(key, **bytes, *record);
  return std::move(*record);
}

std::expected<void, TrustedDeviceSaveError> TrustedDeviceStore::save(const PairedDeviceRecord& record) const {
  std::optional<TrustedDeviceSaveError> failure;
  auto json = encodeJSON(record);
  if (!json) {
    failure = json.error();
  } else if (auto saved = keychain_.save(protocol::asBytes(*json), record.id.uuidString()); !saved) {
    failure = saved.error();
  }
  // Whatever happened, the next list is read afresh.
  TrustedDeviceListCache::shared().invalidate(cacheKey());
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<void, KeychainStore::KeychainError> TrustedDeviceStore::remove(const protocol::Uuid& id) const {
  auto removed = keychain_.deleteItem(id.uuidString());
  TrustedDeviceListCache::shared().invalidate(cacheKey());
  return removed;
}

std::vector<PairedDeviceRecord> TrustedDeviceStore::allRecords() const {
  std::vector<PairedDeviceRecord> records;
  auto accounts = keychain_.accounts();
  if (!accounts) return records;
  for (const auto& account : *accounts) {
    auto bytes = keychain_.read(account);
    if (!bytes || !*bytes) continue;
    auto record = decodePairedDeviceRecord(**bytes);
    if (!record) continue;
    records.push_back(std::move(*record));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const PairedDeviceRecord& a, const PairedDeviceRecord& b) { return a.pairedAt > b.pairedAt; });
  return records;
}

std::vector<PairedDeviceRecord> TrustedDeviceStore::cachedRecords() const {
  return TrustedDeviceListCache::shared().records(cacheKey(), [this] { return allRecords(); });
}

}  // namespace security
