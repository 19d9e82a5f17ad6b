/*
 * Checks how a device identity is read from an item store, or created there on first use. Most
 * tests hand the loaders a FakeItemStore, which can also fail reads or make an add lose to another
 * writer, then compare the result with the stored items and the count of adds. The fixture swaps
 * in a capturing log sink so that error records can be inspected. The last test puts two
 * keychain-backed stores over one shared in-memory backend.
 */
#include "security/identity.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "platform/log.hpp"
#include "support/memory_keychain.hpp"

namespace security {
namespace {

using protocol::Bytes;
using KeychainError = KeychainStore::KeychainError;

// An item store whose add can lose a race: before answering the add, a
// planted "other writer" value is stored and the duplicate status returned.
class FakeItemStore final : public IdentityItemStore {
 public:
  std::map<std::string, Bytes, std::less<>> items;
  std::optional<Bytes> racingWinner;  // stored by "another writer" during our add
  // Has an effect only together with racingWinner: the add still reports a duplicate but nothing
  // is stored, so the next read finds no item.
  bool winnerVanishes = false;
  std::optional<std::int32_t> readFailure;
  // Counts attempts, refused ones included, so zero means that no loader even tried to write.
  mutable int adds = 0;

  // Three outcomes stay apart: an error, a success holding nullopt for a missing item, and a
  // success holding the bytes.
  std::expected<std::optional<Bytes>, KeychainError> read(std::string_view account) const override {
    if (readFailure) return std::unexpected(KeychainError{*readFailure});
    auto it = items.find(account);
    if (it == items.end()) return std::optional<Bytes>();
    return std::optional<Bytes>(it->second);
  }
  std::expected<void, KeychainError> add(protocol::ByteView bytes, std::string_view account) const override {
    ++adds;
    // The interface makes add const. Casting that away and writing is defined only while the store
    // object itself isn't const, so declare FakeItemStore variables without const.
    auto& self = const_cast<FakeItemStore&>(*this);
    if (racingWinner) {
      // Stored during the add rather than before it, so the loader's first read finds nothing and
      // it goes on to the add.
      if (!winnerVanishes) self.items[std::string(account)] = *racingWinner;
      return std::unexpected(KeychainError{keychain_status::duplicateItem});
    }
    if (items.count(account)) return std::unexpected(KeychainError{keychain_status::duplicateItem});
    self.items[std::string(account)] = Bytes(bytes.begin(), bytes.end());
    return {};
  }
  std::string_view service() const override { return "com.sorvell.identity"; }
};

// Collects log records for the duration of a test.
class CapturingSink final : public platform::LogSink {
 public:
  std::vector<platform::LogRecord> records;
  void write(const platform::LogRecord& record) override { records.push_back(record); }
};

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CapturingSink>();
    platform::setLogSinks({sink_});
    // Paths with no file behind them keep the running machine's details out, which lets a test
    // expect a fixed name and model.
    host_.productNamePath = "/nonexistent/product_name";
    host_.machineInfoPath = "/nonexistent/machine-info";
  }
  // Without this, later tests would go on logging into this fixture's sink.
  void TearDown() override { platform::setLogSinks({platform::makeStderrLogSink()}); }

  std::shared_ptr<CapturingSink> sink_;
  HostInfoSources host_;
};

TEST_F(IdentityTest, FirstLoadCreatesBothItemsAndLaterLoadsReturnThem) {
  FakeItemStore store;
  auto first = LocalIdentity::load(store, host_);
  ASSERT_TRUE(first);
  ASSERT_EQ(store.items.size(), 2u);
  EXPECT_EQ(protocol::toString(store.items.at("local-device-id")), first->deviceID.uuidString());
  EXPECT_EQ(store.items.at("longterm-signing-key").size(), 32u);
  EXPECT_EQ(first->name, "Mac");
  EXPECT_EQ(first->model, "Mac");

  auto second = LocalIdentity::load(store, host_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->deviceID, first->deviceID);
  EXPECT_EQ(second->publicKey(), first->publicKey());
  // Two adds come from the first load, one per item, and none from the second.
  EXPECT_EQ(store.adds, 2);
}

TEST_F(IdentityTest, LowerCaseIdentifierIsAccepted) {
  FakeItemStore store;
  store.items["local-device-id"] = protocol::toBytes("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  auto id = loadOrCreateDeviceID(store, deviceIDAccount);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST_F(IdentityTest, CorruptItemsAreReportedAndNeverReplaced) {
  struct Case {
    const char* account;
    Bytes stored;
  };
  // The key and secret lengths sit one byte off the 32 that a new one has, and 0xff 0xfe is not
  // valid UTF-8.
  const Case cases[] = {
      {"local-device-id", protocol::toBytes("not a uuid")},
      {"local-device-id", Bytes{0xff, 0xfe}},
      {"longterm-signing-key", Bytes(31, 1)},
      {"memory-abc", Bytes(31, 1)},
      {"memory-abc", Bytes(33, 1)},
  };
  for (const auto& c : cases) {
    FakeItemStore store;
    store.items[c.account] = c.stored;
    sink_->records.clear();
    IdentityError error;
    // The planted store has no signing key, so a load that went past the bad identifier would add
    // one and break the zero count below.
    if (std::string_view(c.account) == "local-device-id") {
      error = LocalIdentity::load(store, host_).error();
    } else if (std::string_view(c.account) == "longterm-signing-key") {
      error = signingKey(store, c.account).error();
    } else {
      error = loadOrCreateSecret(store, c.account).error();
    }
    // std::get throws if the variant holds the other alternative, so a KeychainError here fails
    // the test too.
    EXPECT_EQ(std::get<IdentityItemError>(error), IdentityItemError::corruptItem) << c.account;
    EXPECT_EQ(store.items.at(c.account), c.stored) << c.account;
    EXPECT_EQ(store.adds, 0) << c.account;
    ASSERT_EQ(sink_->records.size(), 1u) << c.account;
    EXPECT_EQ(sink_->records[0].level, platform::LogLevel::error);
    EXPECT_EQ(sink_->records[0].category, "Security");
    EXPECT_NE(sink_->records[0].message.find(c.account), std::string::npos) << sink_->records[0].message;
  }
}

TEST_F(IdentityTest, LoserOfTheAddRaceTakesTheWinnersValue) {
  auto winnerKey = crypto::Ed25519PrivateKey::generate();
  FakeItemStore store;
  store.racingWinner = winnerKey.rawRepresentation().copyBytes();
  // The first read finds nothing, the add reports a duplicate, and the re-read yields the planted
  // key, whose public half must match.
  auto key = signingKey(store, signingKeyAccount);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->publicKeyRaw(), winnerKey.publicKeyRaw());

  FakeItemStore secrets;
  secrets.racingWinner = Bytes(32, 9);
  auto secret = loadOrCreateSecret(secrets, "memory-abc");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->copyBytes(), Bytes(32, 9));

  // A winner that is missing or unusable on the re-read is corrupt.
  FakeItemStore vanished;
  // An empty value still engages the optional, which is what makes the add fail.
  vanished.racingWinner = Bytes{};
  vanished.winnerVanishes = true;
  EXPECT_EQ(std::get<IdentityItemError>(loadOrCreateDeviceID(vanished, deviceIDAccount).error()),
            IdentityItemError::corruptItem);
  FakeItemStore garbage;
  garbage.racingWinner = protocol::toBytes("zz");
  EXPECT_EQ(std::get<IdentityItemError>(loadOrCreateDeviceID(garbage, deviceIDAccount).error()),
            IdentityItemError::corruptItem);
}

TEST_F(IdentityTest, KeychainFailuresPassThroughAndCreateNothing) {
  FakeItemStore store;
  store.readFailure = -25308;
  auto result = LocalIdentity::load(store, host_);
  ASSERT_FALSE(result);
  EXPECT_EQ(std::get<KeychainError>(result.error()).status, -25308);
  // A failed read must not pass for a missing item, or a keychain error would lead to a new
  // identity being created.
  EXPECT_EQ(store.adds, 0);
}

TEST_F(IdentityTest, NewSecretsAreRandom) {
  FakeItemStore store;
  auto a = loadOrCreateSecret(store, "memory-a");
  auto b = loadOrCreateSecret(store, "memory-b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  auto again = loadOrCreateSecret(store, "memory-a");
  EXPECT_EQ(*again, *a);
}

TEST_F(IdentityTest, TwoWritersOverOneKeychainEndWithOneIdentity) {
  auto backend = std::make_shared<testsupport::MemoryKeychain>();
  const KeychainIdentityItemStore first(KeychainStore("com.sorvell.identity", std::nullopt, backend));
  const KeychainIdentityItemStore second(KeychainStore("com.sorvell.identity", std::nullopt, backend));
  auto a = LocalIdentity::load(first, host_);
  auto b = LocalIdentity::load(second, host_);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->deviceID, b->deviceID);
  EXPECT_EQ(a->publicKey(), b->publicKey());
  EXPECT_EQ(backend->itemCount(), 2u);

  // A second writer adding under the same account loses with duplicateItem.
  KeychainStore raw("com.sorvell.identity", std::nullopt, backend);
  // Going through a plain KeychainStore skips the loaders' read-first step, so the add itself
  // meets the existing item.
  EXPECT_EQ(raw.add(Bytes(32, 1), "longterm-signing-key").error().status, keychain_status::duplicateItem);
  EXPECT_EQ(LocalIdentity::load(first, host_)->publicKey(), a->publicKey());
}

}  // namespace
}  // namespace security
