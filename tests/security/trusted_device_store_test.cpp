/*
 * Exercises the store of paired phones over an in-memory keychain, together with the list cache
 * that sits in front of it. Single records are read from the keychain item, so they follow its
 * bytes, while cachedRecords may serve a kept list until the store itself saves or removes
 * something. Tests therefore write in two ways: through the store, which drops the cached list,
 * and directly through a KeychainStore, which leaves it in place. The last test drives the cache
 * alone, with a change arriving in the middle of a load.
 */
#include "security/trusted_device_store.hpp"

#include <gtest/gtest.h>

#include "support/memory_keychain.hpp"

namespace security {
namespace {

using protocol::Bytes;

// The id must be a valid UUID, since the parse result is dereferenced unchecked. Only id and
// pairing time vary, so equal times produce a tie in the ordering.
PairedDeviceRecord phone(std::string_view id, double pairedAt) {
  PairedDeviceRecord r;
  r.id = *protocol::Uuid::parse(id);
  r.name = "Phone";
  r.model = "iPhone15,2";
  r.publicKey = Bytes(32, 7);
  r.pairedAt = pairedAt;
  return r;
}

constexpr std::string_view idA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view idB = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view idC = "33333333-3333-4333-8333-333333333333";

// A backend whose writes can be made to fail.
class FailingWrites final : public KeychainBackend {
 public:
  // Public so that a test can reach the working storage directly and change it while writes
  // through this class fail.
  testsupport::MemoryKeychain inner;
  KeychainStatus add(const KeychainQuery&) override { return keychain_status::ioError; }
  KeychainStatus copyMatching(const KeychainQuery& q, KeychainResult& r) override { return inner.copyMatching(q, r); }
  KeychainStatus update(const KeychainQuery&, const KeychainChanges&) override { return keychain_status::ioError; }
  KeychainStatus remove(const KeychainQuery&) override { return keychain_status::ioError; }
};

// Each test has its own service name, so the process-wide list cache carries
// nothing from one test into the next.
class TrustedDeviceStoreTest : public ::testing::Test {
 protected:
  std::string service() const {
    // Uses the test's name without its suite, so a second fixture using this same scheme would
    // need test names that differ from these.
    return std::string("test.trusted.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Every store made in one test shares the same backend, so stores differ only in their access
  // group.
  TrustedDeviceStore makeStore(std::optional<std::string> group = std::nullopt) const {
    return TrustedDeviceStore(KeychainStore(service(), std::move(group), backend_));
  }
  std::shared_ptr<testsupport::MemoryKeychain> backend_ = std::make_shared<testsupport::MemoryKeychain>();
};

TEST_F(TrustedDeviceStoreTest, RecordsSavedReadAndRemoved) {
  auto store = makeStore();
  auto id = *protocol::Uuid::parse(idA);
  EXPECT_FALSE(store.record(id));
  auto record = phone(idA, 100);
  record.accountTag = Bytes(16, 3);
  ASSERT_TRUE(store.save(record));
  // Compares the whole record, so the optional account tag must survive the round trip too.
  EXPECT_EQ(store.record(id), record);
  EXPECT_EQ(*store.keychain().accounts(), std::vector<std::string>{std::string(idA)});

  ASSERT_TRUE(store.remove(id));
  EXPECT_FALSE(store.record(id));
  EXPECT_TRUE(store.remove(id));  // removing a phone without an item succeeds
}

// Records are decoded again whenever the item's bytes change, whoever wrote
// them, and the same phone in another service reads as that service's own.
TEST_F(TrustedDeviceStoreTest, ARecordFollowsItsItemsBytes) {
  auto store = makeStore();
  auto id = *protocol::Uuid::parse(idA);
  ASSERT_TRUE(store.save(phone(idA, 100)));
  EXPECT_EQ(store.record(id)->name, "Phone");
  // The second read finds unchanged bytes and must give the same answer as the first.
  EXPECT_EQ(store.record(id)->name, "Phone");

  auto renamed = phone(idA, 100);
  renamed.name = "Renamed";
  // Goes around store.save, so the store learns of the new name only from the item's bytes.
  ASSERT_TRUE(store.keychain().save(protocol::asBytes(*encodeJSON(renamed)), idA));
  EXPECT_EQ(store.record(id), renamed);

  TrustedDeviceStore other(KeychainStore(service() + ".other", std::nullopt, backend_));
  auto elsewhere = phone(idA, 200);
  elsewhere.name = "Elsewhere";
  ASSERT_TRUE(other.save(elsewhere));
  EXPECT_EQ(other.record(id), elsewhere);
  // Both services hold an item for the same phone, so a decoded record remembered by id alone
  // would return the other service's name here.
  EXPECT_EQ(store.record(id), renamed);

  // Once the bytes no longer decode, the previously decoded record must not be returned in their
  // place.
  ASSERT_TRUE(store.keychain().save(protocol::asBytes("not a record"), idA));
  EXPECT_FALSE(store.record(id));
}

TEST_F(TrustedDeviceStoreTest, UndecodableItemsReadAsMissing) {
  auto store = makeStore();
  ASSERT_TRUE(store.save(phone(idA, 100)));
  ASSERT_TRUE(store.keychain().save(protocol::asBytes("not a record"), idB));
  EXPECT_FALSE(store.record(*protocol::Uuid::parse(idB)));
  // One unreadable item is left out of the list without hiding the readable ones.
  auto all = store.allRecords();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, *protocol::Uuid::parse(idA));
  // Nothing was removed.
  EXPECT_EQ(store.keychain().accounts()->size(), 2u);
}

TEST_F(TrustedDeviceStoreTest, NewestPairingFirstAndStableForTies) {
  auto store = makeStore();
  // B, paired at 1060, comes first although it was saved second; A and C tie at 1000.
  ASSERT_TRUE(store.save(phone(idA, 1000)));
  ASSERT_TRUE(store.save(phone(idB, 1060)));
  ASSERT_TRUE(store.save(phone(idC, 1000)));
  auto all = store.allRecords();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, *protocol::Uuid::parse(idB));
  // Ties keep the keychain's listing order.
  auto accounts = *store.keychain().accounts();
  std::vector<std::string> tieOrder;
  for (const auto& account : accounts) {
    if (account != idB) tieOrder.push_back(account);
  }
  // The expected order is read from the keychain instead of being written down, so the test does
  // not depend on how the backend lists its accounts.
  EXPECT_EQ(all[1].id.uuidString(), tieOrder[0]);
  EXPECT_EQ(all[2].id.uuidString(), tieOrder[1]);
}

TEST_F(TrustedDeviceStoreTest, CachedListFollowsSavesAndRemovals) {
  auto store = makeStore();
  // Loads and keeps an empty list, so the next check passes only if save drops it.
  EXPECT_TRUE(store.cachedRecords().empty());
  ASSERT_TRUE(store.save(phone(idA, 1)));
  ASSERT_EQ(store.cachedRecords().size(), 1u);

  // A write behind the store's back is not seen while the list is cached...
  ASSERT_TRUE(store.keychain().save(protocol::asBytes(*encodeJSON(phone(idB, 2))), idB));
  EXPECT_EQ(store.cachedRecords().size(), 1u);
  // ...and is seen after the next change through the store.
  ASSERT_TRUE(store.save(phone(idC, 3)));
  // All three appear: saving C dropped the list, and the reload also picked up B.
  EXPECT_EQ(store.cachedRecords().size(), 3u);
  ASSERT_TRUE(store.remove(*protocol::Uuid::parse(idC)));
  auto after = store.cachedRecords();
  ASSERT_EQ(after.size(), 2u);
  // B was paired at 2 and A at 1, so B leads once C is gone.
  EXPECT_EQ(after[0].id, *protocol::Uuid::parse(idB));
}

TEST_F(TrustedDeviceStoreTest, FailedWritesStillEmptyTheCache) {
  auto failing = std::make_shared<FailingWrites>();
  TrustedDeviceStore store(KeychainStore(service(), std::nullopt, failing));
  // The aliasing shared_ptr points at inner but shares ownership of the whole failing object.
  // Writes through direct therefore succeed, and land in the storage that the store reads.
  KeychainStore direct(service(), std::nullopt, std::shared_ptr<KeychainBackend>(failing, &failing->inner));
  // Puts an empty list in the cache; without it, the count after the failed save would come from a
  // first load and prove nothing.
  EXPECT_TRUE(store.cachedRecords().empty());
  ASSERT_TRUE(direct.save(protocol::asBytes(*encodeJSON(phone(idA, 1))), idA));

  auto saved = store.save(phone(idB, 2));
  ASSERT_FALSE(saved);
  EXPECT_EQ(std::get<KeychainStore::KeychainError>(saved.error()).status, keychain_status::ioError);
  // The one record is A, written directly; B never reached the keychain.
  EXPECT_EQ(store.cachedRecords().size(), 1u);  // loaded afresh

  ASSERT_TRUE(direct.save(protocol::asBytes(*encodeJSON(phone(idC, 3))), idC));
  auto removed = store.remove(*protocol::Uuid::parse(idA));
  ASSERT_FALSE(removed);
  // A and C: the failed removal left A in place, yet the cached list was dropped, so C is seen.
  EXPECT_EQ(store.cachedRecords().size(), 2u);

  auto bad = phone(idB, 2);
  // This byte cannot occur in UTF-8, so encoding fails first. The error is a coding error and not
  // the backend's ioError, which shows that no write was tried.
  bad.name = "\xff";
  EXPECT_EQ(std::get<RecordCodingError>(store.save(bad).error()), RecordCodingError::invalidText);
}

TEST_F(TrustedDeviceStoreTest, AccessGroupsHaveSeparateCacheEntries) {
  auto plain = makeStore();
  auto grouped = makeStore("team.group");
  EXPECT_NE(plain.cacheKey(), grouped.cacheKey());
  EXPECT_EQ(plain.cacheKey(), service() + "\x1F");
  // The hex escape ends at the t. A group name starting with a digit or a letter from a to f would
  // be read as part of the escape, and would need a split literal.
  EXPECT_EQ(grouped.cacheKey(), service() + "\x1Fteam.group");
  ASSERT_TRUE(grouped.save(phone(idA, 1)));
  // This keeps an empty list for the plain store, which the grouped store must not be given in the
  // next check.
  EXPECT_TRUE(plain.cachedRecords().empty());
  EXPECT_EQ(grouped.cachedRecords().size(), 1u);
}

TEST(TrustedDeviceListCacheTest, LoadOverlappingAnInvalidationIsNotKept) {
  TrustedDeviceListCache cache;
  int loads = 0;
  auto racingLoader = [&] {
    ++loads;
    // Calls back into the cache from inside its own load, so the cache must not hold a
    // non-recursive lock while a loader runs.
    cache.invalidate("k");  // another thread saves while we load
    return std::vector<PairedDeviceRecord>{phone(idA, 1)};
  };
  // The caller still receives the list it loaded; it is only not kept for later calls.
  EXPECT_EQ(cache.records("k", racingLoader).size(), 1u);
  auto plainLoader = [&] {
    ++loads;
    return std::vector<PairedDeviceRecord>{};
  };
  EXPECT_TRUE(cache.records("k", plainLoader).empty());  // loaded again, now kept
  EXPECT_TRUE(cache.records("k", plainLoader).empty());
  // One racing load and one plain load. The third call is served from the cache, so an empty list
  // counts as a kept result and not as a miss.
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace security
