// The billing-status answer: what decodes, what falls back, what fails the
// whole answer, and the values derived from a status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "billing/billing_status.hpp"

namespace {

using billing::BillingStatus;
using billing::Date;
using json = nlohmann::json;

Date at(std::int64_t unixSeconds, std::int64_t millis = 0) {
  return Date(std::chrono::seconds(unixSeconds) + std::chrono::milliseconds(millis));
}

// Goes through text on purpose, so each test covers parsing as well as the reading of the fields.
std::expected<BillingStatus, std::string> decode(const json& body) { return billing::decodeBillingStatus(body.dump()); }

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an empty
// status is returned. The test then carries on without dereferencing an absent value.
BillingStatus decoded(const json& body) {
  auto s = decode(body);
  EXPECT_TRUE(s) << body.dump() << ": " << (s ? "" : s.error());
  return s ? *s : BillingStatus{};
}

// A complete plan, so that erasing one key tests that key alone. "offered" is left out, which
// NestedRecords uses to check that it defaults to false.
json planJSON(std::string id) {
  return {{"id", id},           {"name", id},       {"rank", 1},           {"default", false},
          {"included_credits", 10}, {"grant_interval", "1 month"}, {"concurrent_tasks", 1},
          {"task_budget_max_credits", 5}, {"eligible_model_count", 3}, {"topup_eligible", true},
          {"products", json::array({{{"product_id", "p"}, {"billing_period", "month"}}})}};
}

TEST(BillingStatusDecoding, ModeAloneAndTheEmptyStatus) {
  auto s = decoded({{"mode", "enforce"}});
  // Comparing whole records covers every field at once: an answer with only a mode must equal
  // emptyStatus for that mode.
  EXPECT_EQ(s, billing::emptyStatus("enforce"));
  EXPECT_EQ(decoded({{"mode", "off"}}), billing::emptyStatus("off"));
  EXPECT_FALSE(s.accountFlagged);
  EXPECT_TRUE(s.plans.empty());
  EXPECT_FALSE(s.usage);
}

TEST(BillingStatusDecoding, WhatFailsTheWholeAnswer) {
  const json base{{"mode", "enforce"}};
  // Each body gets a fresh copy of a valid base plus one member, so a failure can only come from
  // that member.
  auto with = [&](const char* key, json value) {
    json b = base;
    b[key] = std::move(value);
    return b;
  };
  json noDefault = planJSON("pro");
  // One incomplete plan fails the whole answer even next to a complete one. Offers are treated
  // more gently: there, a bad entry only empties the list.
  noDefault.erase("default");
  const json failing[] = {
      json::object(),
      {{"mode", nullptr}},
      {{"mode", 3}},
      with("plan", 1),
      with("plan_name", true),
      with("product_id", json::array()),
      with("renews_at", 1772625600),
      with("paid_until", false),
      with("account_flagged", "yes"),
      with("subscription", {{"will_renew", "no"}}),
      with("subscription", "x"),
      with("credits", {{"remaining", "5"}}),
      with("entitlements", {{"included_credits", 1}}),
      with("plans", {planJSON("lite"), noDefault}),
      with("plans", "lite"),
      with("topups", {{{"product_id", "t"}}}),
  };
  for (const auto& body : failing) EXPECT_FALSE(decode(body)) << body.dump();
  // Passed as raw text, since a json value can't hold an empty or cut-off document.
  for (const char* body : {"", "[]", "not json", "{\"mode\":\"enforce\""})
    EXPECT_FALSE(billing::decodeBillingStatus(body)) << body;
}

TEST(BillingStatusDecoding, WhatFallsBackQuietly) {
  // Has no price, which makes the offer unreadable; goodOffer is the same record with a price
  // added.
  json badOffer = {{"product_id", "p"}, {"plan", "pro"}, {"plan_name", "Pro"}, {"period", "1 month"}};
  json goodOffer = badOffer;
  goodOffer["price"] = {{"amount_minor", 900}, {"currency", "USD"}, {"display", "$9"}};
  auto s = decoded({{"mode", "shadow"},
                    {"renews_at", "2026-03-04"},
                    {"subscription", {{"store", 7}}},
                    {"ended", {{"plan_name", "Pro"}, {"ended_at", "March"}}},
                    {"grant", {{"plan", "pro"}}},
                    {"usage", {{"percent_used", "40"}}},
                    {"subscriptions", {{{"store", "dodo"}}, {{"plan", "pro"}}}},
                    {"dodo_offers", {goodOffer, badOffer}},
                    {"overlap", "yes"},
                    {"sandbox_purchases", 1},
                    {"purchases_available", "true"},
                    {"dodo_purchases_available", nullptr},
                    {"unknown_member", {{"anything", 1}}}});
  EXPECT_EQ(s.mode, "shadow");
  // The right type with an unreadable date becomes absent, whereas a number in renews_at fails the
  // whole answer in the test above.
  EXPECT_FALSE(s.renewsAt);
  ASSERT_TRUE(s.subscription);
  // A store of the wrong type is dropped, but the subscription itself stays. A wrongly typed
  // will_renew is stricter and fails everything.
  EXPECT_EQ(*s.subscription, BillingStatus::Subscription{});  // will_renew true, the rest absent
  // Ended, grant and usage are dropped whole when a member they need is unreadable: here the date,
  // the kind and a percentage sent as text.
  EXPECT_FALSE(s.ended);
  EXPECT_FALSE(s.grant);
  EXPECT_FALSE(s.usage);
  // One bad entry empties the list, so the valid "dodo" subscription and the good offer are lost
  // along with their neighbours.
  EXPECT_TRUE(s.subscriptions.empty());
  EXPECT_TRUE(s.dodoOffers.empty());
  EXPECT_FALSE(s.overlap);
  EXPECT_FALSE(s.sandboxPurchases);
  EXPECT_FALSE(s.purchasesAvailable);
  // This field is optional, so the check is that no value was stored, not that the value is false.
  EXPECT_FALSE(s.dodoPurchasesAvailable);
}

TEST(BillingStatusDecoding, NestedRecords) {
  auto s = decoded({{"mode", "enforce"},
                    {"ended", {{"plan_name", "Pro"}, {"ended_at", "2026-03-04T12:00:00.000Z"}}},
                    {"grant",
                     {{"kind", "complimentary"},
                      {"paid_subscriptions", {{{"store", "app_store"}}, {{"store", nullptr}}, json::object()}}}},
                    {"usage", {{"state", "NEARING"}, {"bonus", json::object()}}},
                    {"credits", json::object()},
                    {"plans", {planJSON("pro")}},
                    {"topups", {{{"product_id", "t"}, {"credits", 100}}}}});
  ASSERT_TRUE(s.ended);
  EXPECT_EQ(s.ended->endedAt, at(1772625600));
  ASSERT_TRUE(s.grant);
  // Entries with a null or absent store are skipped one by one, unlike the lists of subscriptions
  // and offers, so "app_store" survives.
  EXPECT_EQ(s.grant->paidStores, std::vector<std::string>{"app_store"});
  ASSERT_TRUE(s.usage);
  // States match case-sensitively, so "NEARING" falls back to normal. The other usage fields take
  // their defaults, such as 80 for nearingAt.
  EXPECT_EQ(s.usage->state, BillingStatus::Usage::State::normal);
  EXPECT_EQ(s.usage->nearingAt, 80);
  EXPECT_FALSE(s.usage->hasExtra);
  // An empty bonus object still counts as a bonus, just without a date. A bonus of the wrong type,
  // like the 3 below, is absent, and the usage around it is kept.
  EXPECT_EQ(s.usage->bonus, BillingStatus::Usage::Bonus{});
  EXPECT_EQ(s.credits, BillingStatus::Credits{});
  ASSERT_EQ(s.plans.size(), 1u);
  EXPECT_FALSE(s.plans[0].offered);
  EXPECT_EQ(s.plans[0].products[0].billingPeriod, "month");
  EXPECT_EQ(s.topups[0].credits, 100);

  auto g = decoded({{"mode", "enforce"}, {"grant", {{"kind", "x"}, {"paid_subscriptions", {{{"store", 5}}}}}},
                    {"usage", {{"state", "exhausted"}, {"percent_used", 100.0}, {"bonus", 3}}}});
  EXPECT_TRUE(g.grant->paidStores.empty());
  EXPECT_EQ(g.usage->state, BillingStatus::Usage::State::exhausted);
  // The answer carried 100.0, so a whole number written as a decimal is accepted.
  EXPECT_EQ(g.usage->percentUsed, 100);
  EXPECT_FALSE(g.usage->bonus);
}

TEST(BillingStatusDerived, RenewalCurrentStoreAndMonthly) {
  using Kind = BillingStatus::Renewal::Kind;
  auto s = billing::emptyStatus("enforce");
  // The billing issue is set first to show that it has no effect until there is a product.
  s.subscription = BillingStatus::Subscription{.billingIssue = true};
  EXPECT_EQ(s.renewal().kind, Kind::renews);  // no product
  s.productID = "p";
  s.paidUntil = at(100);
  // Where paidUntil lands depends on the kind: the third field for a failed payment, the second
  // for a subscription that ends. Code that reads only one of them would lose the date.
  EXPECT_EQ(s.renewal(), (BillingStatus::Renewal{Kind::paymentFailed, std::nullopt, at(100), std::nullopt}));
  s.subscription = BillingStatus::Subscription{.willRenew = false};
  EXPECT_EQ(s.renewal(), (BillingStatus::Renewal{Kind::ends, at(100), std::nullopt, std::nullopt}));
  s.paidUntil.reset();
  // Without a date the kind is still ends; an unknown end is not taken for a renewal.
  EXPECT_EQ(s.renewal(), (BillingStatus::Renewal{Kind::ends, std::nullopt, std::nullopt, std::nullopt}));

  // A subscription that names no store counts as an App Store one.
  EXPECT_EQ(s.currentStore(), "app_store");
  s.subscription->store = "dodo";
  EXPECT_EQ(s.currentStore(), "dodo");
  // Only the complimentary kind hides the store; a trial grant leaves the subscription's own store
  // in place.
  s.grant = BillingStatus::Grant{.kind = "trial"};
  EXPECT_EQ(s.currentStore(), "dodo");
  s.grant->kind = "complimentary";
  EXPECT_EQ(s.currentStore(), std::nullopt);

  // Monthly is the default when there is no plan to look up. Only the exact text "7 days" changes
  // that, so "7 Days" still counts as monthly.
  EXPECT_TRUE(s.grantsMonthly());
  s.plan = "pro";
  s.plans = {BillingStatus::Plan{.id = "pro", .grantInterval = "7 Days"}};
  EXPECT_TRUE(s.grantsMonthly());
  s.plans[0].grantInterval = "7 days";
  EXPECT_FALSE(s.grantsMonthly());
}

// An inactive subscription gives no store, and neither does Dodo alone. Otherwise the App Store
// wins wherever it is listed, Google Play comes next, and an unknown or empty list falls back to
// the App Store. For example, {"dodo", "play_store"} gives googlePlay, but {"dodo", "other"} gives
// appStore.
TEST(BillingStatusDerived, PaidStoreOfAGrant) {
  using Paid = BillingStatus::Grant::PaidStore;
  struct Case {
    bool active;
    std::vector<std::string> stores;
    std::optional<Paid> expected;
  } cases[] = {
      {false, {"app_store"}, std::nullopt},
      {true, {"dodo"}, std::nullopt},
      {true, {"dodo", "play_store"}, Paid::googlePlay},
      {true, {"play_store", "app_store"}, Paid::appStore},
      {true, {"dodo", "other"}, Paid::appStore},
      {true, {}, Paid::appStore},
  };
  for (const auto& c : cases) {
    BillingStatus::Grant g{.kind = "complimentary", .paidSubscriptionActive = c.active, .paidStores = c.stores};
    EXPECT_EQ(g.paidStore(), c.expected);
  }
}

}  // namespace
