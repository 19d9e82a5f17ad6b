#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "review/review_pairing_state.hpp"
#include "support/memory_keychain.hpp"

namespace {

using review::Date;
using review::KeychainReviewPairingStorage;
using review::ReviewPairingWindowState;
using Kind = ReviewPairingWindowState::Event::Kind;

// A record as the stored form writes it, with fractions of seconds.
constexpr const char* storedRecord = R"({
  "accountTag": "AAECAwQFBgcICQoLDA0ODw==",
  "secret": "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=",
  "openedAt": 788918400.125,
  "expiresAt": 789523200.125,
  "pairings": 2,
  "devices": [{"id": "0A1B2C3D-0000-4000-8000-000000000001", "pairedAt": 788918500.3333333}],
  "recentFailures": [788918600.5],
  "coolDownUntil": 788919500.75,
  "events": [
    {"at": 788918400.125, "kind": "opened", "days": 7},
    {"at": 788918500.3333333, "kind": "paired", "device": "0A1B2C3D"},
    {"at": 788918501, "kind": "closed"},
    {"at": 788918502, "kind": "wrongCode", "futureKey": true}
  ],
  "futureKey": "ignored"
})";

TEST(ReviewPairingState, ReadsTheStoredFormAndWritesItBackUnchanged) {
  auto state = ReviewPairingWindowState::fromJSON(storedRecord);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->accountTag.size(), 16u);
  EXPECT_EQ(state->accountTag[15], 15);
  EXPECT_EQ(state->secret.size(), 32u);
  EXPECT_EQ(state->pairings, 2);
  ASSERT_EQ(state->devices.size(), 1u);
  EXPECT_EQ(state->devices[0].id.uuidString(), "0A1B2C3D-0000-4000-8000-000000000001");
  ASSERT_EQ(state->events.size(), 4u);
  EXPECT_EQ(state->events[0].days, 7);
  EXPECT_EQ(state->events[1].device, "0A1B2C3D");
  EXPECT_EQ(state->events[2].kind, Kind::closed);
  EXPECT_TRUE(state->coolDownUntil);

  const auto written = nlohmann::json::parse(state->toJSON());
  const auto original = nlohmann::json::parse(storedRecord);
  EXPECT_EQ(written["accountTag"], original["accountTag"]);
  EXPECT_EQ(written["secret"].get<std::string>().size(), 44u);
  // Dates come back as the very doubles that were read.
  EXPECT_EQ(written["openedAt"].get<double>(), 788918400.125);
  EXPECT_EQ(written["devices"][0]["pairedAt"].get<double>(), 788918500.3333333);
  EXPECT_EQ(written["coolDownUntil"].get<double>(), 788919500.75);
  EXPECT_EQ(written["devices"][0]["id"], "0A1B2C3D-0000-4000-8000-000000000001");
  EXPECT_FALSE(written["events"][1].contains("days"));
  EXPECT_FALSE(written["events"][0].contains("device"));
  EXPECT_EQ(written["events"][3]["kind"], "wrongCode");
  EXPECT_FALSE(written.contains("futureKey"));
  EXPECT_EQ(ReviewPairingWindowState::fromJSON(state->toJSON()), state);
}

TEST(ReviewPairingState, AMissingCoolDownIsNoCoolDownAndAbsentOptionalsAreLeftOut) {
  auto json = nlohmann::json::parse(storedRecord);
  json.erase("coolDownUntil");
  auto state = ReviewPairingWindowState::fromJSON(json.dump());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->coolDownUntil);
  EXPECT_FALSE(nlohmann::json::parse(state->toJSON()).contains("coolDownUntil"));
}

TEST(ReviewPairingState, AnyFaultMakesTheWholeRecordUnreadable) {
  struct Case {
    const char* what;
    void (*spoil)(nlohmann::json&);
  };
  const Case cases[] = {
      {"no events", [](nlohmann::json& j) { j.erase("events"); }},
      {"no devices", [](nlohmann::json& j) { j.erase("devices"); }},
      {"no secret", [](nlohmann::json& j) { j.erase("secret"); }},
      {"no pairings", [](nlohmann::json& j) { j.erase("pairings"); }},
      {"unknown kind", [](nlohmann::json& j) { j["events"][0]["kind"] = "reopened"; }},
      {"bad Base64", [](nlohmann::json& j) { j["accountTag"] = "AAECAwQFBgcICQoLDA0ODw"; }},
      {"date as text", [](nlohmann::json& j) { j["openedAt"] = "788918400"; }},
      {"pairings as text", [](nlohmann::json& j) { j["pairings"] = "2"; }},
      {"fractional pairings", [](nlohmann::json& j) { j["pairings"] = 2.5; }},
      {"bad UUID", [](nlohmann::json& j) { j["devices"][0]["id"] = "not-a-uuid"; }},
      {"event without at", [](nlohmann::json& j) { j["events"][1].erase("at"); }},
      {"device not text", [](nlohmann::json& j) { j["events"][1]["device"] = 7; }},
      {"date out of range", [](nlohmann::json& j) { j["expiresAt"] = 1e300; }},
      {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array(); }},
  };
  for (const auto& c : cases) {
    auto json = nlohmann::json::parse(storedRecord);
    c.spoil(json);
    EXPECT_FALSE(ReviewPairingWindowState::fromJSON(json.dump())) << c.what;
  }
  EXPECT_FALSE(ReviewPairingWindowState::fromJSON("{not json"));
}

TEST(ReviewPairingState, KeychainStorageKeepsOneItemAndClearsIt) {
  auto backend = std::make_shared<testsupport::MemoryKeychain>();
  security::KeychainStore store(std::string(KeychainReviewPairingStorage::service), std::nullopt, backend);
  KeychainReviewPairingStorage storage(store);
  EXPECT_FALSE(storage.load());
  EXPECT_TRUE(storage.save(std::nullopt));  // clearing with nothing stored

  auto first = *ReviewPairingWindowState::fromJSON(storedRecord);
  auto second = first;
  second.pairings = 9;
  second.coolDownUntil.reset();
  ASSERT_TRUE(storage.save(first));
  ASSERT_TRUE(storage.save(second));
  EXPECT_EQ(backend->itemCount(), 1u);
  EXPECT_EQ(storage.load(), second);
  EXPECT_TRUE(store.read("window").value());

  // An unreadable item reads as no window and stays until the next save.
  const std::string junk = "{\"accountTag\":1}";
  ASSERT_TRUE(store.save(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()), "window"));
  EXPECT_FALSE(storage.load());
  EXPECT_EQ(backend->itemCount(), 1u);

  ASSERT_TRUE(storage.save(std::nullopt));
  EXPECT_EQ(backend->itemCount(), 0u);
  EXPECT_FALSE(storage.load());
}

}  // namespace
