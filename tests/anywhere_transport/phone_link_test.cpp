// The Mac's signed link answer as the phone and the backend check it: the
// phone verifies it, registers the Mac for its own account and gets the
// Mac's cloud identifier; a changed answer or another account's phone is
// refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "anywhere/link_answer.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/phone/anywhere_link.hpp"

namespace {

namespace fs = std::filesystem;
using security::crypto::Ed25519PrivateKey;

// Holds both ends of a link: the Mac's two key pairs and the phone's identity and Anywhere key,
// with a fake backend that knows two accounts. Each test starts without registrations.
class PhoneLinkTest : public ::testing::Test {
 protected:
  PhoneLinkTest()
      : folder_(fs::temp_directory_path() / ("phone-link-" + protocol::Uuid::random().uuidString())),
        backend_((fs::create_directories(folder_), folder_)),
        anywhere_(backend_) {
    // The trailing slash matters: the registration has to return this address unchanged.
    anywhere_.setRelayURL("wss://relay.example.test/");
    ownerID_ = backend_.addUser("owner@example.com", "owner password");
    backend_.addUser("other@example.com", "other password");
  }
  ~PhoneLinkTest() override {
    backend_.stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The Mac's answer to a request from this phone for `owner`.
  phone::AnywhereLinkAttempt answered(const protocol::Uuid& owner) {
    phone::AnywhereLinkAttempt attempt;
    attempt.request = {protocol::Bytes(32, 5), owner, phoneAnywhereKey_.publicKeyRaw()};
    auto response = anywhere::AnywhereLinking::respond(
        attempt.request, {mac_.id, macIdentity_, macAnywhereKey_, "1.2.3"}, phone_.deviceID,
        phone_.key.publicKeyRaw());
    EXPECT_TRUE(response);
    if (response) attempt.response = *response;
    return attempt;
  }

  phone::PhoneBackend backendForPhone() const {
    return {backend_.host(), backend_.caFile(), backend::FakeBackend::publishableKey};
  }

  fs::path folder_;
  backend::FakeBackend backend_;
  backend::FakeAnywhere anywhere_;
  std::string ownerID_;
  // Declared before `mac_`, whose initialiser takes the public half of this key.
  Ed25519PrivateKey macIdentity_ = Ed25519PrivateKey::generate();
  Ed25519PrivateKey macAnywhereKey_ = Ed25519PrivateKey::generate();
  phone::KnownMac mac_{protocol::Uuid::random(), macIdentity_.publicKeyRaw()};
  phone::TestPhone::Identity phone_;
  Ed25519PrivateKey phoneAnywhereKey_ = Ed25519PrivateKey::generate();
};

TEST_F(PhoneLinkTest, TheOwnersPhoneVerifiesTheAnswerAndRegistersTheMac) {
  auto account = phone::signInAtBackend(backendForPhone(), "owner@example.com", "owner password");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->userID, *protocol::Uuid::parse(ownerID_));
  auto attempt = answered(account->userID);
  ASSERT_TRUE(phone::verifyAnywhereLink(attempt, mac_, phone_));

  auto registration = phone::registerMacAtBackend(backendForPhone(), *account, attempt, mac_, phone_);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->relayURL, "wss://relay.example.test/");
  const auto stored = anywhere_.registrations();
  ASSERT_EQ(stored.size(), 1u);
  // Compares parsed identifiers, so the letter case of the stored text makes no difference.
  EXPECT_EQ(protocol::Uuid::parse(stored[0].macCloudID), registration->macCloudID);
  EXPECT_EQ(stored[0].anywhereKey, macAnywhereKey_.publicKeyRaw());
  EXPECT_EQ(stored[0].ownerID, ownerID_);
}

TEST_F(PhoneLinkTest, AChangedAnswerOrAnotherAccountIsRefused) {
  auto account = phone::signInAtBackend(backendForPhone(), "owner@example.com", "owner password");
  auto other = phone::signInAtBackend(backendForPhone(), "other@example.com", "other password");
  ASSERT_TRUE(account && other);
  EXPECT_FALSE(phone::signInAtBackend(backendForPhone(), "owner@example.com", "wrong password"));

  // Each change may alter the attempt, the Mac as the phone knows it, or both.
  struct Case {
    const char* name;
    std::function<void(phone::AnywhereLinkAttempt&, phone::KnownMac&)> change;
  };
  // The bit flips hit the first byte of one 64-byte signature and the last of the other. "another
  // Mac" keeps the identity key and changes just the identifier, which is refused because the
  // identifier is part of the signed bytes. The nonce is altered after signing, so the answer no
  // longer fits its request.
  const Case cases[] = {
      {"identity signature", [](auto& a, auto&) { a.response->identitySignature[0] ^= 1; }},
      {"Anywhere signature", [](auto& a, auto&) { a.response->anywhereSignature[63] ^= 1; }},
      {"another Anywhere key", [](auto& a, auto&) {
         // A well-formed key, but not the one that was signed.
         a.response->macAnywhereKey = Ed25519PrivateKey::generate().publicKeyRaw();
       }},
      {"another Mac", [](auto&, auto& m) { m.id = protocol::Uuid::random(); }},
      {"another nonce", [](auto& a, auto&) { a.request.nonce[0] ^= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh answer and a copy of the Mac for each case, so changes don't add up and hide which
    // one was refused.
    auto attempt = answered(account->userID);
    auto mac = mac_;
    c.change(attempt, mac);
    EXPECT_FALSE(phone::verifyAnywhereLink(attempt, mac, phone_));
    // Registration is tried even though verification has failed, since it has to refuse the
    // attempt by itself.
    EXPECT_FALSE(phone::registerMacAtBackend(backendForPhone(), *account, attempt, mac, phone_));
  }
  // A sound answer for the owner, registered by another account's phone.
  EXPECT_FALSE(phone::registerMacAtBackend(backendForPhone(), *other, answered(account->userID), mac_, phone_));
  // Covers all the attempts above: a call that returned failure but had already stored a Mac would
  // show here.
  EXPECT_TRUE(anywhere_.registrations().empty());
}

}  // namespace
