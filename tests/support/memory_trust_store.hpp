#pragma once
// Trusted devices kept in memory, for a store interface derived from
// security::TrustStore (`Base`): lookups and saves that any thread may make.
#include <map>
#include <mutex>
#include <optional>

#include "security/trusted_device_store.hpp"

namespace testsupport {

template <class Base = security::TrustStore>
class MemoryTrustRecords : public Base {
 public:
  std::optional<security::PairedDeviceRecord> record(const protocol::Uuid& id) const override {
    std::lock_guard guard(lock_);
    auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, security::TrustedDeviceSaveError> save(const security::PairedDeviceRecord& record) const override {
    std::lock_guard guard(lock_);
    records_[record.id] = record;
    return {};
  }

 protected:
  mutable std::mutex lock_;
  mutable std::map<protocol::Uuid, security::PairedDeviceRecord> records_;
};

}  // namespace testsupport
