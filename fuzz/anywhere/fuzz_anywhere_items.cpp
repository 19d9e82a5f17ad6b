// The Anywhere keychain items as read back from the store: any bytes as the
// registration, the preference, the release marker and the signing key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "anywhere/mac_registration.hpp"
#include "support/memory_keychain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace anywhere;
  auto keychain = std::make_shared<testsupport::MemoryKeychain>();
  const AnywhereStores stores{security::KeychainStore(std::string(anywhereStateService), std::nullopt, keychain),
                              security::KeychainStore(std::string(anywhereKeyService), std::nullopt, keychain)};
  const protocol::ByteView bytes(data, size);
  for (auto account : {registrationAccount, preferenceAccount, releasePendingAccount})
    if (!stores.state.save(bytes, account)) return 0;
  if (!stores.key.save(bytes, anywhereSigningKeyAccount)) return 0;

  if (auto registration = AnywhereMacRegistration::stored(stores)) {
    // What reads back writes back to the same value.
    if (AnywhereMacRegistration::fromJSON(registration->toJSON()) != registration) std::abort();
  }
  (void)storedPreference(stores.state);
  (void)AnywhereMacRegistration::pendingRelease(stores);
  auto key = AnywhereMacRegistration::signingKey(stores.key);
  if (key && !*key) std::abort();  // an item is there
  return 0;
}
