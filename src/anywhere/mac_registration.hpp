#pragma once
// What Anywhere Access keeps between runs, all in the keychain: the
// registration a linked phone made for this computer at the backend, the
// Anywhere signing key, the owner's on/off choice and the marker of a
// release at the backend that is still owed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"
#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"

namespace anywhere {

inline constexpr std::string_view anywhereStateService =
    "dev.tavrin.anywhere.state";
inline constexpr std::string_view anywhereKeyService =
    "dev.tavrin.anywhere.key";
inline constexpr std::string_view registrationAccount = "mac-registration";
inline constexpr std::string_view preferenceAccount = "mac-preference";
inline constexpr std::string_view releasePendingAccount = "mac-release-pending";
inline constexpr std::string_view anywhereSigningKeyAccount =
    "anywhere-signing-key";

// The two stores: state (registration, preference, release marker) and key.
struct AnywhereStores {
  security::KeychainStore state;
  security::KeychainStore key;
  // The process's stores over the system keychain, built once.
  static const AnywhereStores &standard();
};

struct AnywhereMacRegistration {
  protocol::Uuid macCloudID;
  std::string relayURL;
  bool operator==(const AnywhereMacRegistration &) const = default;

  // {"macCloudID":"<upper-case UUID>","relayURL":"..."}
  std::string toJSON() const;
  // Members in any order, UUID in any case; other members are ignored.
  static std::optional<AnywhereMacRegistration> fromJSON(std::string_view text);

  // The stored registration; none when there is none or it does not read.
  static std::optional<AnywhereMacRegistration>
  stored(const AnywhereStores &stores);
  bool save(const AnywhereStores &stores) const;
  // Deletes the registration and the Anywhere key together, so that a new
  // link makes a new key. Failures are ignored.
  static void forget(const AnywhereStores &stores);

  // Reads the key without ever creating one: none when the item is absent.
  static std::expected<std::optional<security::crypto::Ed25519PrivateKey>,
                       security::IdentityError>
  signingKey(const security::KeychainStore &keyStore);
  // Answering a link request makes the key when absent.
  static std::expected<security::crypto::Ed25519PrivateKey,
                       security::IdentityError>
  loadOrCreateSigningKey(const security::KeychainStore &keyStore);

  // Writes (or with none removes) the release marker; whether the keychain
  // now holds what was asked.
  static bool setPendingRelease(const AnywhereStores &stores,
                                std::optional<protocol::Uuid> id);
  // The marked registration id; none when absent or unreadable.
  static std::optional<protocol::Uuid>
  pendingRelease(const AnywhereStores &stores);
};

enum class AnywherePreference { on, off };
enum class AnywherePreferenceRead { on, off, unset, unreadable };

std::string_view rawValue(AnywherePreference preference);
AnywherePreferenceRead
storedPreference(const security::KeychainStore &stateStore);
bool savePreference(const security::KeychainStore &stateStore,
                    AnywherePreference preference);

enum class MacAnywhereState : std::uint8_t {
  turnedOff = 1,
  linked = 2,
  notLinked = 3
};

struct MacAnywhereReport {
  MacAnywhereState state = MacAnywhereState::notLinked;
  bool turnedOnByOwner = false;
  bool operator==(const MacAnywhereReport &) const = default;
};

} // namespace anywhere
