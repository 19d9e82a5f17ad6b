// The continuation grant in the Keychain: what loads, what is written, and
// that a grant comes back as it was written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "continuation/keychain_task_continuation_store.hpp"
#include "support/memory_keychain.hpp"

namespace {

using namespace continuation;
using nlohmann::json;

// The tests keep their own handle on the memory backend to count items, and use the Keychain
// beside the store to see or plant the raw text. The members build on each other in the order
// declared.
struct GrantStore : ::testing::Test {
  std::shared_ptr<testsupport::MemoryKeychain> backend = std::make_shared<testsupport::MemoryKeychain>();
  security::KeychainStore keychain{continuationKeychainService, std::nullopt, backend};
  KeychainTaskContinuationStore store{keychain};

  // The end time has microseconds that are not zero, so rounding to whole seconds would show.
  Grant grant() const {
    return {"task-1",
            *protocol::Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"),
            IdentityKey{{1, 2, 3, 250}},
            {9, 8, 7},
            {'e', 'y', 'J'},
            platform::WallClock::time_point(std::chrono::microseconds(1'766'800'000'123'456))};
  }
  // Goes past the store, so a test can plant text the store itself would never write.
  void put(const json& value) {
    const auto text = value.dump();
    ASSERT_TRUE(keychain.save(protocol::asBytes(text), continuationKeychainAccount));
  }
  // A failed read and a missing item both give JSON null.
  json stored() const {
    auto value = keychain.read(continuationKeychainAccount);
    if (!value || !*value) return nullptr;
    return json::parse(std::string((*value)->begin(), (*value)->end()));
  }
};

TEST_F(GrantStore, AGrantComesBackToTheMicrosecond) {
  store.save(grant());
  EXPECT_EQ(store.load(), grant());
  auto written = stored();
  EXPECT_EQ(written["device"], "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
  // Standard Base64 with padding, unlike the control plane's base64url: the byte 250 becomes
  // "+g==".
  EXPECT_EQ(written["identityKey"], "AQID+g==");
  // Written as fractional seconds after subtracting 978'307'200, which gives 788'492'800.123456
  // here.
  EXPECT_DOUBLE_EQ(written["until"].get<double>(), 1'766'800'000.123456 - 978'307'200);

  auto open = grant();
  open.until.reset();
  store.save(open);
  EXPECT_FALSE(stored().contains("until"));
  EXPECT_EQ(store.load(), open);
  // Saving again replaces the item instead of adding a second one.
  EXPECT_EQ(backend->itemCount(), 1u);

  store.save(std::nullopt);
  EXPECT_EQ(backend->itemCount(), 0u);
  store.save(std::nullopt);  // nothing to delete is fine
  EXPECT_FALSE(store.load());
}

// Only until may be missing or null; each of the other members left out here costs the whole
// grant. "AQID-g" is the right key in the wrong alphabet and does not load either.
TEST_F(GrantStore, WhatLoadsAsNoGrant) {
  const json whole = json::parse(encodeGrant(grant()));
  struct Case {
    const char* name;
    json value;
    bool loads;
  };
  auto without = [&](const char* key) {
    auto v = whole;
    v.erase(key);
    return v;
  };
  auto with = [&](const char* key, json value) {
    auto v = whole;
    v[key] = std::move(value);
    return v;
  };
  const Case cases[] = {
      {"whole", whole, true},
      {"no until", without("until"), true},
      {"null until", with("until", nullptr), true},
      {"other members ignored", with("extra", 1), true},
      {"no identity key", without("identityKey"), false},
      {"no task", without("taskID"), false},
      {"no token", without("token"), false},
      {"no account", without("account"), false},
      {"device not a UUID", with("device", "phone"), false},
      {"key not Base64", with("identityKey", "AQID-g"), false},
      {"until as text", with("until", "soon"), false},
      {"not an object", json::array({1}), false},
  };
  for (const auto& c : cases) {
    put(c.value);
    EXPECT_EQ(store.load().has_value(), c.loads) << c.name;
  }
  // Saved directly, because put can only write valid JSON.
  ASSERT_TRUE(keychain.save(protocol::asBytes("{not json"), continuationKeychainAccount));
  EXPECT_FALSE(store.load());
}

}  // namespace
