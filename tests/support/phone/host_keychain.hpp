#pragma once
// What a test phone needs from the keychain of a host it starts: the Mac's
// identity to authenticate against, and a place among its trusted devices.
#include <memory>
#include <optional>
#include <string>

#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "support/phone/test_phone.hpp"

namespace phone {

// This Mac's identity as the host makes it in `keychain`.
inline std::optional<KnownMac> macIdentityIn(std::shared_ptr<security::KeychainBackend> keychain) {
  security::KeychainIdentityItemStore identities(
      security::KeychainStore(std::string(security::identityService), std::nullopt, std::move(keychain)));
  auto identity = security::LocalIdentity::load(identities);
  if (!identity) return std::nullopt;
  return KnownMac{identity->deviceID, identity->publicKey()};
}

// Puts `phone` among the trusted devices the host reads from `keychain`.
inline bool trustIn(std::shared_ptr<security::KeychainBackend> keychain, const TestPhone::Identity& phone) {
  security::TrustedDeviceStore store(
      security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, std::move(keychain)));
  security::PairedDeviceRecord record;
  record.id = phone.deviceID;
  record.name = phone.name;
  record.model = phone.model;
  record.publicKey = phone.key.publicKeyRaw();
  return store.save(record).has_value();
}

}  // namespace phone
