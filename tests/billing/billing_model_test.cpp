// The billing model on virtual time: the generation guard, the freshness
// rule, failures, the per-account memory across restarts and sign-outs, and
// the follow-up of a pending purchase.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "billing/billing_model.hpp"
#include "billing_doubles.hpp"

namespace {

using namespace billingtest;
using billing::BillingModel;
using Load = BillingModel::Load;
using Phase = BillingModel::PurchaseSetup;
namespace fs = std::filesystem;

const std::string accountA = "2F1B7E0C-5A4D-4C61-9D43-7A1E2B3C4D5E";
const std::string accountB = "8C0D9E1F-2A3B-4C5D-8E6F-7A8B9C0D1E2F";

// Gives each test its own defaults file in a fresh folder, so nothing one test stores can show up
// in another. The model gets a plain pointer to the defaults, which is why every path that
// replaces or destroys them lets go of the model first.
struct ModelFixture : ::testing::Test {
  VirtualHost host;
  fs::path folder;
  std::unique_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<FakeStatusSource> source = std::make_shared<FakeStatusSource>(host.timers);
  std::shared_ptr<BillingModel> model;

  ModelFixture() {
    std::string pattern = (fs::temp_directory_path() / "mactavrin-billing-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, hence the local, writable string.
    folder = ::mkdtemp(pattern.data());
    defaults = std::make_unique<platform::UserDefaults>(folder / "defaults.json");
    model = makeModel();
  }
  // The model goes first, then the loop runs so that work it left queued ends while the source and
  // the defaults still exist. Only then is the folder removed.
  ~ModelFixture() override {
    model.reset();
    host.run();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::shared_ptr<BillingModel> makeModel(std::optional<bool> activeOverride = std::nullopt) {
    return BillingModel::make(
        {host.io.get_executor(), host.timers, source, std::make_shared<billing::MacBillingStore>(), defaults.get(),
         activeOverride});
  }
  // A new process over the same defaults file.
  void relaunch() {
    // Same order as in the destructor: the old model holds a pointer to the old defaults, so it is
    // released and its leftovers run before they are replaced.
    model.reset();
    host.run();
    defaults = std::make_unique<platform::UserDefaults>(folder / "defaults.json");
    model = makeModel();
  }
  // The status goes to the back of the source's queue, so this signs in with it only if no earlier
  // answer is waiting. With reload false nothing may fetch it, and it would stay for the next
  // refresh.
  void signIn(const std::string& id, BillingStatus status, bool reload = true) {
    source->answers.push_back(status);
    host.spawn(model->setAccount(id, reload));
  }
  // Reads through a second UserDefaults over the same file, so it sees what was written to disk
  // and not what the model or the fixture's own defaults hold in memory.
  std::optional<std::string> storedText(const char* key) const {
    auto data = platform::UserDefaults(folder / "defaults.json").data(key);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
  }
  void storeText(const char* key, const std::string& text) {
    defaults->setData(key, protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Backdates a purchase by the given age and overwrites the whole stored map with that one entry.
  // The model picks it up at the next setAccount. The age decides what follows: 102 leaves 18 s of
  // the 120 s polling window, 200 is past it but well within the day a purchase is remembered.
  void seedPending(const std::string& id, double ageSeconds, std::string productID = "prod_pro") {
    BillingModel::PendingPurchase p{std::move(productID), "Pro",
                                    host.now() - std::chrono::duration_cast<Date::duration>(
                                                     std::chrono::duration<double>(ageSeconds))};
    storeText(BillingModel::pendingPurchasesKey,
              BillingModel::encodePendingPurchases({{BillingModel::accountKey(id), p}}));
  }
};

TEST_F(ModelFixture, AnAnswerForTheAccountBeforeASwitchChangesNothing) {
  source->delay = 2s;
  source->answers.push_back(activeStatus());
  // The fetch for A starts at 0 s and would answer at 2 s. The switch to B comes at 1 s and loads
  // nothing itself, so any change seen at 3 s could only come from A's late answer.
  host.spawn(model->setAccount(accountA, true));
  host.advance(1s);
  host.spawn(model->setAccount(accountB, false));
  host.advance(2s);  // A's answer lands now
  EXPECT_EQ(model->load(), Load::loading());
  EXPECT_FALSE(model->refreshFailed());
  EXPECT_FALSE(model->lastRefreshed());
  // The late status is in "enforce" mode and would have written this entry had it been accepted,
  // so the guard has to cover stored state as well as what is shown.
  EXPECT_FALSE(defaults->string(BillingModel::activeBeforeKey));

  // The same for a failure.
  source->answers.push_back(std::unexpected(billing::BillingStatusFailure::offline));
  host.spawn(model->refresh());
  // The sign-out happens while the refresh for B is still sleeping, so its failure arrives for an
  // account that is gone and must not set refreshFailed.
  host.spawn(model->setAccount(std::nullopt, true));
  host.advance(3s);
  EXPECT_EQ(model->load(), Load::loading());
  EXPECT_FALSE(model->refreshFailed());
  EXPECT_FALSE(model->signedIn());
  EXPECT_EQ(model->status(), nullptr);
}

// The limit is inclusive: at an age of 59 s the status is still fresh and the call count stays at
// 1, at exactly 60 s it is refreshed.
TEST_F(ModelFixture, RefreshIfNeededAtFiftyNineAndSixtySeconds) {
  signIn(accountA, activeStatus());
  ASSERT_EQ(model->load(), Load::loaded(activeStatus()));
  const Date loadedAt = *model->lastRefreshed();
  // The queue is empty from here on, and without this the refreshes would be answered with the
  // default, offline.
  source->standing = activeStatus();
  host.spawn(model->refreshIfNeeded(loadedAt + 59s, 60));
  EXPECT_EQ(source->calls, 1);
  host.spawn(model->refreshIfNeeded(loadedAt + 60s, 60));
  EXPECT_EQ(source->calls, 2);

  // With a pending purchase it refreshes whatever the age.
  seedPending(accountA, 300);
  // Setting the account again makes the model read the seeded purchase. At 300 s old it is past
  // the polling window, so no poll adds calls of its own, and the count taken afterwards isolates
  // the one from refreshIfNeeded.
  host.spawn(model->setAccount(accountA, true));
  const int before = source->calls;
  host.spawn(model->refreshIfNeeded(*model->lastRefreshed() + 1s, 60));
  EXPECT_EQ(source->calls, before + 1);
}

// The same kind of failure has two outcomes. With no status loaded yet, load becomes failed; with
// one on show, it stays and only refreshFailed turns true. A later success clears the flag.
TEST_F(ModelFixture, FailuresKeepAShownStatusAndFailWithoutOne) {
  source->answers.push_back(std::unexpected(billing::BillingStatusFailure::signedOut));
  host.spawn(model->setAccount(accountA, true));
  EXPECT_EQ(model->load(), Load::failed());
  EXPECT_TRUE(model->refreshFailed());

  source->answers.push_back(activeStatus("shadow"));
  host.spawn(model->reload());
  EXPECT_EQ(model->load(), Load::loaded(activeStatus("shadow")));
  EXPECT_FALSE(model->refreshFailed());
  const auto lastGood = model->lastRefreshed();

  // Time has to pass here, or a failure that wrongly moved lastRefreshed would store the same
  // moment and go unnoticed.
  host.advance(30s);
  source->answers.push_back(std::unexpected(billing::BillingStatusFailure::unavailable));
  host.spawn(model->refresh());
  EXPECT_EQ(model->load(), Load::loaded(activeStatus("shadow")));
  EXPECT_TRUE(model->refreshFailed());
  EXPECT_EQ(model->lastRefreshed(), lastGood);

  // Signed out: reload changes nothing.
  host.spawn(model->setAccount(std::nullopt, true));
  const int calls = source->calls;
  host.spawn(model->reload());
  EXPECT_EQ(source->calls, calls);
  EXPECT_EQ(model->load(), Load::loading());
}

// Mode "off" is never paid, even with a product. Otherwise a plan found in the list decides: "pro"
// is paid without a product, while the default "free" is not paid even with one. With no plan
// named, a product is enough. A plan missing from the list, without a product, is not paid.
TEST_F(ModelFixture, IsPaid) {
  struct Case {
    std::string mode;
    std::optional<std::string> plan;
    bool planIsDefault;
    bool product;
    bool expected;
  } cases[] = {
      {"off", std::nullopt, false, true, false},
      {"enforce", std::nullopt, false, true, true},
      {"enforce", std::nullopt, false, false, false},
      {"shadow", "free", true, true, false},
      {"shadow", "pro", false, false, true},
      {"enforce", "unlisted", false, false, false},
  };
  for (const auto& c : cases) {
    auto s = activeStatus(c.mode);
    s.plan = c.plan;
    s.plans = {plan("free", 0, true), plan("pro", 1)};
    if (c.product) s.productID = "p";
    source->answers.push_back(s);
    // The account is the same in every round, so each pass also relies on setAccount with reload
    // fetching a new status for an account already signed in.
    host.spawn(model->setAccount(accountA, true));
    EXPECT_EQ(model->isPaid(), c.expected) << c.mode << " " << c.plan.value_or("-");
  }
}

TEST_F(ModelFixture, ActiveBeforeAcrossARelaunchAndASignOut) {
  signIn(accountA, activeStatus("enforce"));
  EXPECT_TRUE(model->activeBefore());
  EXPECT_EQ(defaults->string(BillingModel::activeBeforeKey), BillingModel::accountKey(accountA));

  relaunch();
  // No reload, so the answer can come only from the entry left on disk by the previous model.
  host.spawn(model->setAccount(accountA, false));
  EXPECT_TRUE(model->activeBefore());
  // There is one entry, not one per account. It holds the hashed key of its owner, so for B it
  // does not match and counts as absent without being deleted.
  host.spawn(model->setAccount(accountB, false));
  EXPECT_FALSE(model->activeBefore());  // A's entry stays until B's first status
  EXPECT_TRUE(defaults->string(BillingModel::activeBeforeKey));

  // Signing out deletes the entry, so after the next relaunch even A, its former owner, starts
  // without it.
  host.spawn(model->setAccount(std::nullopt, true));
  EXPECT_FALSE(defaults->string(BillingModel::activeBeforeKey));
  relaunch();
  host.spawn(model->setAccount(accountA, false));
  EXPECT_FALSE(model->activeBefore());

  // A status of another mode removes the entry; an override wins.
  signIn(accountA, activeStatus("enforce"));
  // The first sign-in writes the entry again, which makes the removal by the "off" status visible.
  signIn(accountA, activeStatus("off"));
  EXPECT_FALSE(model->activeBefore());
  EXPECT_FALSE(defaults->string(BillingModel::activeBeforeKey));
  model = makeModel(true);
  // Nobody is signed in and nothing is stored at this point, so the true below comes from the
  // override alone.
  host.spawn(model->setAccount(std::nullopt, false));
  EXPECT_TRUE(model->activeBefore());
}

TEST_F(ModelFixture, AUsagePauseIsKeptPerAccountAndReadOnce) {
  // The pause begins 10 s after the first refreshes. A status fetched before that moment says
  // nothing about the pause, so it must not fill in the plan and the credits.
  const Date pausedAt = host.now() + 10s;
  BillingModel::UsagePause pause{pausedAt, std::nullopt, std::nullopt, std::nullopt, false};
  storeText(BillingModel::usagePauseKey, BillingModel::encodeKeptPause({BillingModel::accountKey(accountA), pause}));

  auto status = activeStatus();
  status.plan = "pro";
  status.productID = "prod_pro";
  // The stored pause carries A's key, so B sees none, and B's status must leave it in place for A,
  // who signs in next.
  signIn(accountB, status);
  EXPECT_FALSE(model->usagePause());
  signIn(accountA, status);  // this refresh started before the pause began
  EXPECT_EQ(model->usagePause(), pause);

  // Brings the clock to exactly pausedAt. A refresh that starts at that very moment already
  // counts, so this one fills in plan, product and the 42 remaining, and sets the last field,
  // read, to true.
  host.advance(10s);
  status.credits = BillingStatus::Credits{.remaining = 42};
  source->answers.push_back(status);
  host.spawn(model->refresh());
  BillingModel::UsagePause read{pausedAt, "pro", "prod_pro", 42, true};
  EXPECT_EQ(model->usagePause(), read);
  // The filled-in pause is also written back; otherwise a relaunch would read it a second time
  // from a newer status.
  EXPECT_EQ(BillingModel::decodeKeptPause(*storedText(BillingModel::usagePauseKey))->pause, read);

  // Read once: a later status does not change it.
  auto later = status;
  // The plan changes to "ultra", but read is already true, so the pause keeps "pro", the plan at
  // the time it began.
  later.plan = "ultra";
  source->answers.push_back(later);
  host.spawn(model->refresh());
  EXPECT_EQ(model->usagePause(), read);

  // Signing out removes it, whoever it belonged to.
  host.spawn(model->setAccount(std::nullopt, true));
  EXPECT_FALSE(storedText(BillingModel::usagePauseKey));
  EXPECT_FALSE(model->usagePause());
}

TEST_F(ModelFixture, APauseReadWithoutCreditsHasNoRemaining) {
  // Seeded with 7 remaining and not yet read. The status that reads it has no credits, so the 7
  // has to be cleared rather than kept as a stale number.
  BillingModel::UsagePause pause{host.now() - 5s, std::nullopt, std::nullopt, 7, false};
  storeText(BillingModel::usagePauseKey, BillingModel::encodeKeptPause({BillingModel::accountKey(accountA), pause}));
  signIn(accountA, activeStatus());
  ASSERT_TRUE(model->usagePause());
  EXPECT_FALSE(model->usagePause()->remaining);
  auto stored = nlohmann::json::parse(*storedText(BillingModel::usagePauseKey));
  // An empty optional is left out of the JSON altogether, not written as null.
  EXPECT_FALSE(stored["pause"].contains("remaining"));
  EXPECT_TRUE(stored["pause"]["read"].get<bool>());
}

TEST_F(ModelFixture, AccountKeysAndTheStoredForms) {
  // The key is the SHA-256 of the ID as 64 lower-case hex digits, so the stored files do not hold
  // the account ID itself.
  EXPECT_EQ(BillingModel::accountKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The ID is hashed as it stands, without folding case: the same letters and digits in lower case
  // belong to another key. A change here would orphan every stored entry.
  EXPECT_NE(BillingModel::accountKey(accountA), BillingModel::accountKey("2f1b7e0c-5a4d-4c61-9d43-7a1e2b3c4d5e"));

  // Times are seconds since 2001; names are the fields' own.
  auto text = BillingModel::encodePendingPurchases(
      {{"k", {"prod", std::nullopt, *platform::fromReferenceDate(1000.5)}}});
  // The absent plan name leaves no key behind, and the fraction of the second survives.
  EXPECT_EQ(text, R"({"k":{"at":1000.5,"productID":"prod"}})");
  // Decoding is all or nothing: "k" is complete, but "j" lacks its time, so the whole map is
  // refused. The next line does the same for a time given as text.
  EXPECT_FALSE(BillingModel::decodePendingPurchases(R"({"k":{"at":1,"productID":"a"},"j":{"productID":"b"}})"));
  EXPECT_FALSE(BillingModel::decodePendingPurchases(R"({"k":{"at":"1","productID":"a"}})"));
  EXPECT_FALSE(BillingModel::decodeKeptPause(R"({"account":"k","pause":{"at":1}})"));
  // "read" is required, as the line above shows, while a null plan counts as absent and the
  // unknown "x" is ignored.
  EXPECT_TRUE(BillingModel::decodeKeptPause(R"({"account":"k","pause":{"at":1,"read":false,"plan":null,"x":1}})"));
}

// The limit is exclusive: at 86399 s a purchase is still remembered, at exactly 86400 s it is
// gone. Both entries are stored together, so dropping B's must not cost A its own.
TEST_F(ModelFixture, PendingPurchasesExpireAfterADay) {
  const auto keyA = BillingModel::accountKey(accountA);
  const auto keyB = BillingModel::accountKey(accountB);
  auto ago = [&](double seconds) {
    return host.now() - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
  };
  storeText(BillingModel::pendingPurchasesKey,
            BillingModel::encodePendingPurchases({{keyA, {"prod_pro", "Pro", ago(86399)}},
                                                  {keyB, {"prod_ultra", "Ultra", ago(86400)}}}));
  source->standing = activeStatus();
  host.spawn(model->setAccount(accountA, true));
  auto remembered = model->rememberedPendingPurchases();
  EXPECT_EQ(remembered.size(), 1u);
  EXPECT_TRUE(remembered.contains(keyA));
  // Within the day but far beyond two minutes, so the purchase is still shown as being set up and
  // no poll runs for it.
  EXPECT_EQ(model->purchaseSetup(), (Phase{Phase::Kind::stillSettingUp, "Pro"}));
  EXPECT_FALSE(model->isPolling());

  // A second later the next status drops it; the stored map keeps nothing.
  host.advance(1s);
  // A's purchase is now exactly 86400 s old. It was the last one, so the key itself is removed
  // instead of an empty map being stored.
  host.spawn(model->refresh());
  EXPECT_FALSE(model->pendingPurchase());
  EXPECT_FALSE(model->purchaseSetup());
  EXPECT_FALSE(storedText(BillingModel::pendingPurchasesKey));

  // One unreadable entry: nothing is remembered.
  storeText(BillingModel::pendingPurchasesKey, R"({"a":{"productID":"p"},"b":{"productID":"p","at":1}})");
  EXPECT_TRUE(model->rememberedPendingPurchases().empty());
}

// A pending purchase is settled by a status with the same product, or by an active paid
// subscription in a store other than Dodo. Dodo alone does not settle it, since it names no
// product that matches the purchase.
TEST_F(ModelFixture, WhatSettlesAPendingPurchase) {
  auto paidElsewhere = [](std::vector<std::string> stores) {
    auto s = activeStatus();
    s.grant = BillingStatus::Grant{.kind = "complimentary", .paidSubscriptionActive = true, .paidStores = stores};
    return s;
  };
  auto confirmed = activeStatus();
  confirmed.productID = "prod_pro";
  struct Case {
    const char* name;
    BillingStatus status;
    bool dropped;
  } cases[] = {
      {"same product", confirmed, true},
      {"paid on the App Store", paidElsewhere({"dodo", "app_store"}), true},
      {"Dodo alone", paidElsewhere({"dodo"}), false},
      {"nothing yet", activeStatus(), false},
  };
  for (const auto& c : cases) {
    // Seeded anew each round because a settled case deletes the entry. An age of 200 s keeps the
    // poll from starting, so each case sees exactly the one status it queued.
    seedPending(accountA, 200);
    signIn(accountA, c.status);
    EXPECT_EQ(!model->pendingPurchase(), c.dropped) << c.name;
    EXPECT_EQ(!storedText(BillingModel::pendingPurchasesKey), c.dropped) << c.name;
  }
}

TEST_F(ModelFixture, ThePollRefreshesEveryFiveSecondsUntilTwoMinutes) {
  // 120 - 102 leaves 18 s. The poll waits 5, 5 and 5 s, then only the remaining 3 s, so the
  // refreshes fall at 5, 10, 15 and 18 s and the phase changes on time rather than at 20 s.
  seedPending(accountA, 102);
  source->standing = activeStatus();
  host.spawn(model->setAccount(accountA, true));
  const Date start = host.now();
  EXPECT_EQ(model->purchaseSetup(), (Phase{Phase::Kind::paymentReceived, "Pro"}));
  EXPECT_TRUE(model->isPolling());
  EXPECT_EQ(model->polledPurchase(), model->pendingPurchase());

  // Calling it again for the same purchase starts no second poll.
  model->pollPurchaseSetup();
  host.advance(30s);
  std::vector<double> at;
  // Starts at 1 because the first call is setAccount's own refresh, not the poll's.
  for (std::size_t i = 1; i < source->callTimes.size(); ++i)
    at.push_back(std::chrono::duration<double>(source->callTimes[i] - start).count());
  EXPECT_EQ(at, (std::vector<double>{5, 10, 15, 18}));  // the last wait cut to what is left of 120 s
  EXPECT_EQ(model->purchaseSetup(), (Phase{Phase::Kind::stillSettingUp, "Pro"}));
  EXPECT_FALSE(model->isPolling());
  EXPECT_FALSE(model->polledPurchase());
}

TEST_F(ModelFixture, EachWaitStartsWhenThePreviousRefreshEnded) {
  seedPending(accountA, 10);
  source->standing = activeStatus();
  host.spawn(model->setAccount(accountA, true));
  // Set after the first refresh, which therefore took no time. The poll then waits 5 s, fetches
  // from 5 to 6 s and waits 5 s again, so the next fetch starts at 11 s; a fixed rhythm would give
  // 10 s.
  source->delay = 1s;
  const Date start = host.now();
  host.advance(13s);
  ASSERT_GE(source->callTimes.size(), 3u);
  EXPECT_EQ(source->callTimes[1] - start, 5s);
  EXPECT_EQ(source->callTimes[2] - start, 11s);

  // A status that confirms the purchase ends the poll.
  auto confirmed = activeStatus();
  confirmed.productID = "prod_pro";
  source->standing = confirmed;
  // The fetch at 11 s ended at 12 s, so the next one starts at 17 s and brings the confirmation at
  // 18 s, within these 10 s.
  host.advance(10s);
  EXPECT_FALSE(model->pendingPurchase());
  EXPECT_FALSE(model->isPolling());
  const auto calls = source->calls;
  host.advance(60s);
  EXPECT_EQ(source->calls, calls);
}

TEST_F(ModelFixture, APurchaseThatCrossesTwoMinutesDuringSetAccountIsNotPolled) {
  // At 119.5 s the purchase is still inside the window when the account is set, but the refresh
  // takes 1 s, so it is 120.5 s old when the answer lands. The decision to poll has to use the age
  // at that point.
  seedPending(accountA, 119.5);
  source->standing = activeStatus();
  source->delay = 1s;
  std::vector<std::optional<Phase>> phases;
  // The phase is read in a posted handler, which runs only after the notifying code has returned
  // to the io_context, so it sees the state after the change and not the one being replaced.
  auto watch = model->objectWillChange().subscribe([&] { boost::asio::post(host.io, [&] { phases.push_back(model->purchaseSetup()); }); });
  host.spawn(model->setAccount(accountA, true));
  host.advance(1s);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(model->purchaseSetup(), (Phase{Phase::Kind::stillSettingUp, "Pro"}));
  // The earlier phase must have been shown while the refresh was under way, even though it is gone
  // by the end.
  EXPECT_NE(std::ranges::find(phases, std::optional(Phase{Phase::Kind::paymentReceived, "Pro"})), phases.end());
  EXPECT_FALSE(model->isPolling());
}

TEST_F(ModelFixture, SigningInAsAnotherAccountEndsThePoll) {
  seedPending(accountA, 30);
  source->standing = activeStatus();
  host.spawn(model->setAccount(accountA, true));
  ASSERT_TRUE(model->isPolling());
  // B has no pending purchase of its own, so A's must disappear from view along with its poll.
  host.spawn(model->setAccount(accountB, true));
  EXPECT_FALSE(model->isPolling());
  EXPECT_FALSE(model->pendingPurchase());
  // Taken after B's own refresh, so any further call in the next 30 s would come from a poll that
  // outlived the switch.
  const auto calls = source->calls;
  host.advance(30s);
  EXPECT_EQ(source->calls, calls);
}

}  // namespace
