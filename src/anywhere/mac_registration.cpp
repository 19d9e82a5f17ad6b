/*
 * Stores and reads back the Anywhere records as separate keychain items. The registration,
 * preference and release marker are JSON text in the state store, and the signing key is kept raw
 * in the key store. Readers check UTF-8, then JSON, then the expected type, so a damaged item
 * gives an empty or unreadable result instead of an exception. Callers pass the stores in, and the
 * process-wide pair comes from the function below.
 */
#include "anywhere/mac_registration.hpp"

#include <nlohmann/json.hpp>

namespace anywhere {

using protocol::Uuid;

const AnywhereStores &AnywhereStores::standard() {
  // Initialised once, even with several threads calling. The object is never deleted, so
  // references to it stay valid while other statics are destroyed at exit.
  static const auto *stores = new AnywhereStores{
      security::KeychainStore(std::string(anywhereStateService),
                              security::KeychainStore::defaultAccessGroup(),
                              security::KeychainStore::systemKeychain()),
      security::KeychainStore(std::string(anywhereKeyService),
                              security::KeychainStore::defaultAccessGroup(),
                              security::KeychainStore::systemKeychain())};
  return *stores;
}

std::string AnywhereMacRegistration::toJSON() const {
  nlohmann::ordered_json json;
  json["macCloudID"] = macCloudID.uuidString();
  json["relayURL"] = relayURL;
  return json.dump();
}

std::optional<AnywhereMacRegistration>
AnywhereMacRegistration::fromJSON(std::string_view text) {
  // With exceptions turned off by the last argument, malformed text yields a discarded value,
  // which has to be tested before use.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return std::nullopt;
  auto id = json.find("macCloudID");
  auto url = json.find("relayURL");
  // The types are checked before get<std::string>(), which throws on any other JSON type.
  if (id == json.end() || url == json.end() || !id->is_string() ||
      !url->is_string())
    return std::nullopt;
  auto uuid = Uuid::parse(id->get<std::string>());
  if (!uuid || url->get<std::string>().empty())
    return std::nullopt;
  return AnywhereMacRegistration{*uuid, url->get<std::string>()};
}

std::optional<AnywhereMacRegistration>
AnywhereMacRegistration::stored(const AnywhereStores &stores) {
  auto bytes = stores.state.read(registrationAccount);
  // The result has two layers: the outer one is empty when the read failed, the inner one when
  // there is no item. Both end as none here, so a caller can't tell them apart.
  if (!bytes || !*bytes || !protocol::isValidUTF8(**bytes))
    return std::nullopt;
  return fromJSON(protocol::toString(**bytes));
}

bool AnywhereMacRegistration::save(const AnywhereStores &stores) const {
  return stores.state.save(protocol::asBytes(toJSON()), registrationAccount)
      .has_value();
}

void AnywhereMacRegistration::forget(const AnywhereStores &stores) {
  (void)stores.state.deleteItem(registrationAccount);
  (void)stores.key.deleteItem(anywhereSigningKeyAccount);
}

std::expected<std::optional<security::crypto::Ed25519PrivateKey>,
              security::IdentityError>
AnywhereMacRegistration::signingKey(const security::KeychainStore &keyStore) {
  auto bytes = keyStore.read(anywhereSigningKeyAccount);
  // A failed read is returned as an error, apart from the absent item below, so that a key that
  // can't be read at the moment is not taken for one that was never made.
  if (!bytes)
    return std::unexpected(security::IdentityError(bytes.error()));
  if (!*bytes)
    return std::optional<security::crypto::Ed25519PrivateKey>();
  auto key = security::crypto::Ed25519PrivateKey::fromRaw(**bytes);
  if (!key)
    return std::unexpected(
        security::IdentityError(security::IdentityItemError::corruptItem));
  return std::optional(std::move(*key));
}

std::expected<security::crypto::Ed25519PrivateKey, security::IdentityError>
AnywhereMacRegistration::loadOrCreateSigningKey(
    const security::KeychainStore &keyStore) {
  return security::signingKey(security::KeychainIdentityItemStore(keyStore),
                              anywhereSigningKeyAccount);
}

bool AnywhereMacRegistration::setPendingRelease(const AnywhereStores &stores,
                                                std::optional<Uuid> id) {
  if (id) {
    // The id is stored as a JSON string, quotes included, because pendingRelease accepts nothing
    // but a JSON string.
    const std::string json = nlohmann::json(id->uuidString()).dump();
    return stores.state.save(protocol::asBytes(json), releasePendingAccount)
        .has_value();
  }
  (void)stores.state.deleteItem(releasePendingAccount);
  // Removal is judged by reading the marker back, not by the delete's own result, so clearing a
  // marker that was never set still succeeds.
  return !pendingRelease(stores);
}

std::optional<Uuid>
AnywhereMacRegistration::pendingRelease(const AnywhereStores &stores) {
  auto bytes = stores.state.read(releasePendingAccount);
  if (!bytes || !*bytes || !protocol::isValidUTF8(**bytes))
    return std::nullopt;
  auto json =
      nlohmann::json::parse(protocol::toString(**bytes), nullptr, false);
  if (json.is_discarded() || !json.is_string())
    return std::nullopt;
  return Uuid::parse(json.get<std::string>());
}

std::string_view rawValue(AnywherePreference preference) {
  // storedPreference compares against these same two words; a change here must be made there too,
  // or saved choices read as unreadable.
  return preference == AnywherePreference::on ? "on" : "off";
}

AnywherePreferenceRead
storedPreference(const security::KeychainStore &stateStore) {
  auto bytes = stateStore.read(preferenceAccount);
  if (!bytes)
    return AnywherePreferenceRead::unreadable;
  // Absence is the only case reported as unset. Failed reads, bad text and unknown words are all
  // unreadable, so a damaged choice is not mistaken for one never made.
  if (!*bytes)
    return AnywherePreferenceRead::unset;
  if (!protocol::isValidUTF8(**bytes))
    return AnywherePreferenceRead::unreadable;
  auto json =
      nlohmann::json::parse(protocol::toString(**bytes), nullptr, false);
  if (json.is_discarded() || !json.is_string())
    return AnywherePreferenceRead::unreadable;
  const auto text = json.get<std::string>();
  if (text == "on")
    return AnywherePreferenceRead::on;
  if (text == "off")
    return AnywherePreferenceRead::off;
  // The comparison is exact: "On" or an empty string ends here.
  return AnywherePreferenceRead::unreadable;
}

bool savePreference(const security::KeychainStore &stateStore,
                    AnywherePreference preference) {
  const std::string json =
      nlohmann::json(std::string(rawValue(preference))).dump();
  return stateStore.save(protocol::asBytes(json), preferenceAccount)
      .has_value();
}

} // namespace anywhere
