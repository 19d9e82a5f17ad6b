#pragma once
// The Keychain's trusted phones as the session manager sees them.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "security/trusted_device_store.hpp"
#include "session/session_services.hpp"

namespace session {

class KeychainSessionTrustStore final : public SessionTrustStore {
 public:
  explicit KeychainSessionTrustStore(security::TrustedDeviceStore store) : store_(std::move(store)) {}

  std::optional<security::PairedDeviceRecord> record(const protocol::Uuid& id) const override {
    return store_.record(id);
  }
  std::expected<void, security::TrustedDeviceSaveError> save(const security::PairedDeviceRecord& record) const override {
    return store_.save(record);
  }
  std::expected<void, std::string> remove(const protocol::Uuid& id) const override;
  std::vector<security::PairedDeviceRecord> cachedRecords() const override { return store_.cachedRecords(); }

 private:
  security::TrustedDeviceStore store_;
};

}  // namespace session
