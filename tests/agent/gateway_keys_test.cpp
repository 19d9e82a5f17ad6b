// The per-account agent signing key and Mac ID in the Keychain.
#include <gtest/gtest.h>

#include "agent/agent_gateway_keys.hpp"
#include "support/memory_keychain.hpp"

namespace {

// The tests drive KeychainAgentGatewayKeys over an in-memory Keychain, then look behind it through
// the same two stores, so they check both what a call returns and what it leaves stored. The key
// store holds the signing seeds and the state store the Mac IDs, under one item name derived from
// the account's UUID. Each fixture has its own Keychain, so no item passes from one test to
// another.
const auto owner = *protocol::Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const auto other = *protocol::Uuid::parse("00000000-0000-4000-8000-000000000001");

struct Keys {
  // Declaration order matters: both stores take the Keychain, and keys is built from the stores.
  std::shared_ptr<testsupport::MemoryKeychain> keychain = std::make_shared<testsupport::MemoryKeychain>();
  security::KeychainStore keyStore{"dev.tavrin.agent.key", std::nullopt, keychain};
  security::KeychainStore stateStore{"dev.tavrin.agent.state", std::nullopt, keychain};
  agent::KeychainAgentGatewayKeys keys{keyStore, stateStore};
};

TEST(GatewayKeys, ItemsAreNamedByTheLowerCaseAccount) {
  EXPECT_EQ(agent::gatewayItemName(owner), "agent-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
}

TEST(GatewayKeys, TheKeyIsMadeOnceAndKeptPerAccount) {
  Keys k;
  auto first = k.keys.signingKey(owner);
  ASSERT_TRUE(first);
  auto again = k.keys.signingKey(owner);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->publicKeyRaw(), again->publicKeyRaw());
  auto seed = k.keyStore.read("agent-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  ASSERT_TRUE(seed && *seed);
  EXPECT_EQ((*seed)->size(), 32u);
  auto second = k.keys.signingKey(other);
  ASSERT_TRUE(second);
  EXPECT_NE(second->publicKeyRaw(), first->publicKeyRaw());

  // A corrupt seed fails every time.
  ASSERT_TRUE(k.keyStore.save(protocol::Bytes(5, 1), agent::gatewayItemName(other)));
  // Five bytes can't be the 32-byte seed, and the failure shows that no new key is quietly made in
  // its place.
  EXPECT_FALSE(k.keys.signingKey(other));
}

TEST(GatewayKeys, TheMacIDIsStoredUpperCaseAndReadInEitherCase) {
  Keys k;
  const auto mac = *protocol::Uuid::parse("A1B2C3D4-0000-4000-8000-00000000ABCD");
  EXPECT_FALSE(k.keys.macID(owner));
  ASSERT_TRUE(k.keys.storeMacID(mac, owner));
  auto stored = k.stateStore.read(agent::gatewayItemName(owner));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(protocol::toString(**stored), "A1B2C3D4-0000-4000-8000-00000000ABCD");
  ASSERT_TRUE(k.stateStore.save(protocol::toBytes("a1b2c3d4-0000-4000-8000-00000000abcd"), agent::gatewayItemName(owner)));
  EXPECT_EQ(k.keys.macID(owner), mac);
  ASSERT_TRUE(k.stateStore.save(protocol::toBytes("not a uuid"), agent::gatewayItemName(owner)));
  // Text that doesn't parse as a UUID reads as no Mac ID.
  EXPECT_FALSE(k.keys.macID(owner));
}

TEST(GatewayKeys, ForgettingRemovesOnlyThatAccountsItems) {
  Keys k;
  ASSERT_TRUE(k.keys.signingKey(owner));
  ASSERT_TRUE(k.keys.signingKey(other));
  ASSERT_TRUE(k.keys.storeMacID(other, owner));
  k.keys.forget(owner);
  k.keys.forget(owner);  // nothing left: silent
  EXPECT_FALSE(k.keys.macID(owner));
  // Three items were made: two seeds and one Mac ID. Forgetting owner removes its two, which
  // leaves other's seed.
  EXPECT_EQ(k.keychain->itemCount(), 1u);
}

}  // namespace
