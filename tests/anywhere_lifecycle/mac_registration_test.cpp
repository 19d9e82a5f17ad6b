// The Anywhere keychain items: their formats, the preference's four reads,
// the release marker's round trip, and that the key is read without ever
// being made under an existing registration.
#include <gtest/gtest.h>

#include <memory>

#include "anywhere/mac_registration.hpp"
#include "support/memory_keychain.hpp"

namespace {

using namespace anywhere;
using protocol::Uuid;

// A keychain whose every call fails, to show what a broken one gives.
struct BrokenKeychain final : security::KeychainBackend {
  security::KeychainStatus add(const security::KeychainQuery &) override {
    return security::keychain_status::ioError;
  }
  security::KeychainStatus copyMatching(const security::KeychainQuery &,
                                        security::KeychainResult &) override {
    return security::keychain_status::ioError;
  }
  security::KeychainStatus update(const security::KeychainQuery &,
                                  const security::KeychainChanges &) override {
    return security::keychain_status::ioError;
  }
  security::KeychainStatus remove(const security::KeychainQuery &) override {
    return security::keychain_status::ioError;
  }
};

AnywhereStores storesOn(std::shared_ptr<security::KeychainBackend> backend) {
  return {security::KeychainStore(std::string(anywhereStateService),
                                  std::nullopt, backend),
          security::KeychainStore(std::string(anywhereKeyService), std::nullopt,
                                  backend)};
}

class MacRegistrationTest : public ::testing::Test {
protected:
  void put(const security::KeychainStore &store, std::string_view account,
           std::string_view text) {
    ASSERT_TRUE(store.save(protocol::asBytes(text), account));
  }
  std::shared_ptr<testsupport::MemoryKeychain> keychain_ =
      std::make_shared<testsupport::MemoryKeychain>();
  AnywhereStores stores_ = storesOn(keychain_);
};

TEST_F(MacRegistrationTest, TheRegistrationReadsInAnyMemberOrderAndLetterCase) {
  const auto id = *Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  const AnywhereMacRegistration expected{id, "wss://relay.example/base"};
  EXPECT_EQ(
      expected.toJSON(),
      R"({"macCloudID":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","relayURL":"wss://relay.example/base"})");
  EXPECT_EQ(
      AnywhereMacRegistration::fromJSON(
          R"({"extra":1,"relayURL":"wss://relay.example/base","macCloudID":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"})"),
      expected);
  for (
      const char *bad :
      {"", "[]", R"({"macCloudID":"nope","relayURL":"wss://x"})",
       R"({"macCloudID":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"})",
       R"({"macCloudID":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","relayURL":7})"})
    EXPECT_FALSE(AnywhereMacRegistration::fromJSON(bad)) << bad;

  EXPECT_FALSE(AnywhereMacRegistration::stored(stores_));
  ASSERT_TRUE(expected.save(stores_));
  EXPECT_EQ(AnywhereMacRegistration::stored(stores_), expected);
}

TEST_F(MacRegistrationTest, ThePreferenceReadsAsOnOffUnsetOrUnreadable) {
  EXPECT_EQ(storedPreference(stores_.state), AnywherePreferenceRead::unset);
  struct Case {
    const char *item;
    AnywherePreferenceRead read;
  };
  for (const Case &c : {Case{"\"on\"", AnywherePreferenceRead::on},
                        Case{"\"off\"", AnywherePreferenceRead::off},
                        Case{"off", AnywherePreferenceRead::unreadable},
                        Case{"\"maybe\"", AnywherePreferenceRead::unreadable},
                        Case{"[\"on\"]", AnywherePreferenceRead::unreadable}}) {
    put(stores_.state, preferenceAccount, c.item);
    EXPECT_EQ(storedPreference(stores_.state), c.read) << c.item;
  }
  ASSERT_TRUE(savePreference(stores_.state, AnywherePreference::on));
  EXPECT_EQ(protocol::toString(**stores_.state.read(preferenceAccount)),
            "\"on\"");
  EXPECT_EQ(
      storedPreference(storesOn(std::make_shared<BrokenKeychain>()).state),
      AnywherePreferenceRead::unreadable);
}

TEST_F(MacRegistrationTest,
       TheReleaseMarkerIsWrittenAndRemovedAndAFailedWriteSaysSo) {
  const auto id = Uuid::random();
  EXPECT_TRUE(AnywhereMacRegistration::setPendingRelease(stores_, id));
  EXPECT_EQ(protocol::toString(**stores_.state.read(releasePendingAccount)),
            "\"" + id.uuidString() + "\"");
  EXPECT_EQ(AnywhereMacRegistration::pendingRelease(stores_), id);
  EXPECT_TRUE(
      AnywhereMacRegistration::setPendingRelease(stores_, std::nullopt));
  EXPECT_FALSE(AnywhereMacRegistration::pendingRelease(stores_));
  EXPECT_EQ(keychain_->itemCount(), 0u);
  // Removing when there is nothing is fine too.
  EXPECT_TRUE(
      AnywhereMacRegistration::setPendingRelease(stores_, std::nullopt));

  auto broken = storesOn(std::make_shared<BrokenKeychain>());
  EXPECT_FALSE(AnywhereMacRegistration::setPendingRelease(broken, id));
  // An unreadable marker counts as none.
  EXPECT_TRUE(AnywhereMacRegistration::setPendingRelease(broken, std::nullopt));
  put(stores_.state, releasePendingAccount, "not json");
  EXPECT_FALSE(AnywhereMacRegistration::pendingRelease(stores_));
}

TEST_F(MacRegistrationTest,
       TheKeyIsReadWithoutBeingMadeAndForgettingRemovesItWithTheRegistration) {
  auto none = AnywhereMacRegistration::signingKey(stores_.key);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(keychain_->itemCount(), 0u);

  put(stores_.key, anywhereSigningKeyAccount, std::string(31, 'k'));
  auto corrupt = AnywhereMacRegistration::signingKey(stores_.key);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error(),
            security::IdentityError(security::IdentityItemError::corruptItem));
  ASSERT_TRUE(stores_.key.deleteItem(anywhereSigningKeyAccount));

  auto made = AnywhereMacRegistration::loadOrCreateSigningKey(stores_.key);
  ASSERT_TRUE(made);
  auto read = AnywhereMacRegistration::signingKey(stores_.key);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->publicKeyRaw(), made->publicKeyRaw());
  EXPECT_EQ(AnywhereMacRegistration::loadOrCreateSigningKey(stores_.key)
                ->publicKeyRaw(),
            made->publicKeyRaw());

  ASSERT_TRUE(
      (AnywhereMacRegistration{Uuid::random(), "wss://r"}.save(stores_)));
  ASSERT_TRUE(savePreference(stores_.state, AnywherePreference::off));
  AnywhereMacRegistration::forget(stores_);
  EXPECT_FALSE(AnywhereMacRegistration::stored(stores_));
  EXPECT_FALSE(*AnywhereMacRegistration::signingKey(stores_.key));
  // The owner's choice is not part of the registration.
  EXPECT_EQ(storedPreference(stores_.state), AnywherePreferenceRead::off);

  auto failed = AnywhereMacRegistration::signingKey(
      storesOn(std::make_shared<BrokenKeychain>()).key);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<security::KeychainStore::KeychainError>(
      failed.error()));
}

TEST(MacAnywhereStateTest, RawValuesStartAtOne) {
  EXPECT_EQ(std::uint8_t(MacAnywhereState::turnedOff), 1);
  EXPECT_EQ(std::uint8_t(MacAnywhereState::linked), 2);
  EXPECT_EQ(std::uint8_t(MacAnywhereState::notLinked), 3);
}

} // namespace
