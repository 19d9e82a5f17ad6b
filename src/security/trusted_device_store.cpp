/*
 * Keeps paired phones as JSON items in the keychain, one per UUID string, and reads them back
 * singly or as a list. Single lookups go through decoded records shared by the store's copies,
 * while lists go through a process-wide cache. Saving and removing touch the keychain first and
 * then invalidate the list; the decoded records need no such step, because each lookup compares
 * the item's current bytes.
 */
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
  // The loader runs without the lock, so a slow load does not block other keys; two callers may
  // therefore load the same key at once.
  auto loaded = loader();
  {
    std::lock_guard guard(lock_);
    std::optional<std::uint64_t> now;
    if (auto it = generations_.find(key); it != generations_.end()) now = it->second;
    // No generation means the key was never invalidated. If that held before the load and an
    // invalidation during it set the count to 1, the values differ and the possibly stale list is
    // not stored.
    if (now == generation) lists_[key] = loaded;
  }
  return loaded;
}

void TrustedDeviceListCache::invalidate(const std::string& key) {
  std::lock_guard guard(lock_);
  lists_.erase(key);
  // Erasing alone would not reach a load already under way; the new count keeps that load from
  // storing its list.
  ++generations_[key];
}

TrustedDeviceStore::TrustedDeviceStore(KeychainStore keychain)
    : keychain_(std::move(keychain)), decoded_(std::make_shared<DecodedRecords>()) {
  // Made once: the list is looked up by it in every session.
  cacheKey_ = keychain_.service();
  // The separator keeps the pairs "ab" + "c" and "a" + "bc" from sharing a key.
  cacheKey_.push_back('\x1F');
  if (keychain_.accessGroup()) cacheKey_.append(*keychain_.accessGroup());
}

TrustedDeviceStore TrustedDeviceStore::system() {
  return TrustedDeviceStore(KeychainStore::standard(std::string(trustedDevicesService)));
}


std::optional<PairedDeviceRecord> TrustedDeviceStore::record(const protocol::Uuid& id) const {
  // Held through the read and the decoding, since the entry's buffers are reused by every lookup
  // of that phone.
  std::lock_guard guard(decoded_->lock);
  auto& records = decoded_->records;
  auto it = records.find(id);
  if (it == records.end()) {
    // A handful of phones are paired; anything beyond is decoded each time.
    if (records.size() >= 64) records.clear();
    it = records.try_emplace(id).first;
    it->second.account = id.uuidString();
  }
  auto& decoded = it->second;
  auto found = keychain_.readInto(decoded.account, decoded.read);
  // Leaves before the remembered record is used, so a removed item is not answered from memory.
  if (!found || !*found) return std::nullopt;
  // The flag matters on the first read, when an empty item would equal the still empty bytes. A
  // failed decode is remembered too, as no record, and the same bytes are not tried again.
  if (!decoded.known || decoded.read != decoded.bytes) {
    auto record = decodePairedDeviceRecord(decoded.read);
    decoded.record = record ? std::optional<PairedDeviceRecord>(std::move(*record)) : std::nullopt;
    // What was decoded is kept; the old bytes' room takes the next read.
    std::swap(decoded.bytes, decoded.read);
    decoded.known = true;
  }
  return decoded.record;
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
  // Must follow the deletion: invalidated earlier, the cache could be refilled with the phone
  // before its item is gone.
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
  // Phones with equal pairing times keep the order in which the keychain listed them.
  std::stable_sort(records.begin(), records.end(),
                   [](const PairedDeviceRecord& a, const PairedDeviceRecord& b) { return a.pairedAt > b.pairedAt; });
  return records;
}

std::vector<PairedDeviceRecord> TrustedDeviceStore::cachedRecords() const {
  return TrustedDeviceListCache::shared().records(cacheKey(), [this] { return allRecords(); });
}

}  // namespace security
