// The plan page's summary, the usage card and Home row, the upgrade offer,
// the plan badge and copy, and the usage-pause note, in US English and UTC.
#include <gtest/gtest.h>

#include "billing/plan_contents.hpp"
#include "billing_doubles.hpp"

namespace {

using namespace billingtest;
using billing::MacPlanSummary;
using billing::UsageCardContent;
using Row = MacPlanSummary::Row;
using State = BillingStatus::Usage::State;

// Pinned, because the tests below compare whole strings such as "Jun 30, 2026" and "3:42 PM", and
// both the wording and the calendar day depend on locale and time zone.
const billing::FormatLocale en{"en_US", "UTC"};
// The three dates are told apart by their text alone, so an expected string shows which field it
// came from: "Apr 1" is the end of the usage period, "Jun 30" a paid-until, renewal, grace or
// expiry date.
const Date march4 = referenceNow();                                  // Mar 4, 2026
const Date april1 = Date(std::chrono::seconds(1775044800));          // Apr 1, 2026 12:00 UTC
const Date june30 = Date(std::chrono::seconds(1782820800));          // Jun 30, 2026 12:00 UTC

// Stores the numbers as given and derives nothing: percentages may leave 0 to 100 or disagree with
// the state, which some tests rely on. The period always ends on april1, hence every "Resets Apr
// 1" below.
BillingStatus::Usage usage(std::int64_t used, std::int64_t remaining, State state = State::normal) {
  BillingStatus::Usage u;
  u.percentUsed = used;
  u.percentRemaining = remaining;
  u.state = state;
  u.periodEnd = april1;
  return u;
}

// A catalogue of lite (1), pro (2) and ultra (3), with monthly offers for
// all three and a yearly ultra, Dodo purchases on.
BillingStatus catalogue(std::string mode = "enforce") {
  auto s = billing::emptyStatus(std::move(mode));
  // The order matters to tests that index into the list: plans[2] is pro.
  s.plans = {plan("free", 0, true), plan("lite", 1), plan("pro", 2), plan("ultra", 3)};
  // Deliberately out of rank order, with the yearly ultra first, so code that simply took the
  // first offer would fail the upgrade tests.
  s.dodoOffers = {offer("ultra", "1 year"), offer("lite"), offer("ultra"), offer("pro")};
  s.dodoPurchasesAvailable = true;
  return s;
}

// The display name is "Pro" whatever planID is, so dodoSubscriber("legacy") is still called Pro.
// The product ID matters too: without one, renewal() reports a plain renewal even when the
// subscription has a billing issue.
BillingStatus dodoSubscriber(std::string planID) {
  auto s = catalogue();
  s.plan = planID;
  s.planName = "Pro";
  s.productID = "prod_" + planID;
  s.subscription = BillingStatus::Subscription{.store = "dodo"};
  return s;
}

TEST(UpgradeOffer, WhoIsOfferedWhat) {
  EXPECT_EQ(billing::upgradeOffer(catalogue())->title, "Upgrade");
  // With no current plan there is no single next step, so the action opens the choice of plans
  // instead of carrying one offer.
  EXPECT_EQ(billing::upgradeOffer(catalogue())->action.kind, billing::UpgradeAction::Kind::choosePlan);
  EXPECT_FALSE(billing::upgradeOffer(catalogue("off")));
  auto noDodo = catalogue();
  // The flag is optional, and an absent value counts as purchases being unavailable.
  noDodo.dodoPurchasesAvailable.reset();
  EXPECT_FALSE(billing::upgradeOffer(noDodo));

  // A pro subscriber on Dodo with renewal on: the monthly ultra, not the yearly one.
  auto pro = dodoSubscriber("pro");
  // Pro has rank 2, so the next plan up is ultra at rank 3, and its name goes into the title.
  auto up = billing::upgradeOffer(pro);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->title, "Upgrade to Ultra");
  EXPECT_EQ(up->action.offer->productID, "prod_ultra");
  // Renewal off, a failed payment, or another store: nothing.
  pro.subscription->willRenew = false;
  EXPECT_FALSE(billing::upgradeOffer(pro));
  // Replacing the whole subscription also restores willRenew to its default of true, so the
  // billing issue is the only thing left that can withhold the offer. The store check below works
  // the same way.
  pro.subscription = BillingStatus::Subscription{.billingIssue = true, .store = "dodo"};
  EXPECT_FALSE(billing::upgradeOffer(pro));
  pro.subscription = BillingStatus::Subscription{.store = "app_store"};
  EXPECT_FALSE(billing::upgradeOffer(pro));

  // A plan not in the catalogue: the lowest listed plan first.
  auto unknown = dodoSubscriber("legacy");
  // Lite wins although it is second in dodoOffers, after the yearly ultra: the choice follows the
  // catalogue's ranking, not the order of the offers.
  EXPECT_EQ(billing::upgradeOffer(unknown)->action.offer->plan, "lite");
  // An offer for an unlisted plan is never offered.
  auto unlisted = dodoSubscriber("ultra");
  // Ultra is already the highest listed plan, and "mega" has an offer but no entry in plans, so it
  // has no rank to compare and can't count as a step up.
  unlisted.dodoOffers.push_back(offer("mega"));
  EXPECT_FALSE(billing::upgradeOffer(unlisted));
  // A complimentary grant: never.
  auto granted = catalogue();
  // The same catalogue without a grant gets "Upgrade" above, so the grant alone removes the offer.
  granted.grant = BillingStatus::Grant{.kind = "complimentary"};
  EXPECT_FALSE(billing::upgradeOffer(granted));
}

TEST(PlanBadge, PaymentFailureOutranksTheUpgrade) {
  EXPECT_FALSE(billing::sidebarBadge(nullptr));
  auto free = catalogue();
  EXPECT_EQ(billing::sidebarBadge(&free), billing::MacPlanBadge::upgrade);
  auto apple = dodoSubscriber("pro");
  apple.subscription = BillingStatus::Subscription{.store = "app_store"};
  // An App Store subscriber has no upgrade offer, so there is nothing to badge until a payment
  // fails.
  EXPECT_FALSE(billing::sidebarBadge(&apple));
  apple.subscription->billingIssue = true;
  EXPECT_EQ(billing::sidebarBadge(&apple), billing::MacPlanBadge::paymentFailed);
  auto off = apple;
  // Mode "off" silences the badge even while the billing issue is still set.
  off.mode = "off";
  EXPECT_FALSE(billing::sidebarBadge(&off));
}

TEST(PlanCopy, LinesPerPlan) {
  using Icon = billing::PlanCopy::Icon;
  // The second argument lists the plan IDs on show. Lite is there and ranks below pro, so the copy
  // compares against it by name.
  EXPECT_EQ(billing::PlanCopy::lines("pro", {"lite", "pro"}),
            (std::vector<billing::PlanCopy::Line>{{Icon::bolt, "More Monthly AI Usage than Lite"},
                                                  {Icon::clock, "Longer tasks"},
                                                  {Icon::seal, "Everything in Lite"}}));
  // With no paid plan below pro in the list, the comparison loses its "than Lite" and the last
  // line falls back to Free.
  EXPECT_EQ(billing::PlanCopy::lines("pro", {"pro", "ultra"})[0].text, "More Monthly AI Usage");
  EXPECT_EQ(billing::PlanCopy::lines("pro", {"pro", "ultra"})[2].text, "Everything in Free");
  EXPECT_EQ(billing::PlanCopy::lines("lite", {}).size(), 2u);
  EXPECT_EQ(billing::PlanCopy::lines("ultra", {})[0].text, "The most Monthly AI Usage");
  // Plan IDs match case-sensitively; an unknown ID gives an empty list, so callers must not index
  // the result without checking.
  EXPECT_TRUE(billing::PlanCopy::lines("Pro", {"lite"}).empty());
}

TEST(UsageCard, PercentagesClampAndUsedUp) {
  auto s = catalogue();
  EXPECT_FALSE(UsageCardContent::make(std::nullopt, s, en));
  s.usage = usage(40, 60);
  // The card needs percentRemaining. It isn't worked out as 100 minus the 40 used, so without it
  // there is no card.
  s.usage->percentRemaining.reset();
  EXPECT_FALSE(UsageCardContent::make(std::nullopt, s, en));

  // Each percentage is clamped on its own: -30 used becomes 0 and 130 remaining becomes 100, a
  // fraction of 1.0. The card is still low, because that flag follows the nearing state and not
  // the number.
  s.usage = usage(-30, 130, State::nearing);
  auto card = UsageCardContent::make("Resets Apr 1", s, en);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->headline, "100% remaining");
  EXPECT_EQ(card->detail, "0% used");
  EXPECT_EQ(card->remainingFraction, 1.0);
  EXPECT_TRUE(card->low);
  EXPECT_EQ(card->title, "Monthly AI Usage");
  EXPECT_EQ(card->trailing, "Resets Apr 1");

  // Remaining -5 clamps to 0. An exhausted state replaces the percentage headline with "Used up"
  // and is not also low, so the two looks never overlap.
  s.usage = usage(100, -5, State::exhausted);
  s.usage->bonus = BillingStatus::Usage::Bonus{june30};
  s.plan = "pro";
  // The title follows the grant interval of the current plan, so both s.plan and this entry must
  // change before "Monthly" turns into "Weekly".
  s.plans[2].grantInterval = "7 days";
  card = UsageCardContent::make(std::nullopt, s, en);
  EXPECT_EQ(card->headline, "Used up");
  EXPECT_EQ(card->detail, "100% used");
  EXPECT_EQ(card->remainingFraction, 0.0);
  EXPECT_FALSE(card->low);
  EXPECT_EQ(card->note, "Includes bonus usage until Jun 30, 2026");
  EXPECT_EQ(card->title, "Weekly AI Usage");
}

TEST(HomeUsageRow, OnlyWhenLowOrUsedUpAndAnUpgradeExists) {
  EXPECT_FALSE(billing::MacHomeUsageRow::make(nullptr, en));
  auto s = catalogue();
  // 12 remaining gives the title's "12%" and a fraction of 12 / 100 = 0.12. The row carries its
  // own upgrade, so a status with no upgrade offer gets no row.
  s.usage = usage(88, 12, State::nearing);
  auto row = billing::MacHomeUsageRow::make(&s, en);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "12% of Monthly AI Usage left");
  EXPECT_EQ(row->detail, "Resets Apr 1");
  EXPECT_EQ(row->kind.kind, billing::MacHomeUsageRow::Kind::Case::low);
  EXPECT_DOUBLE_EQ(row->kind.remainingFraction, 0.12);
  EXPECT_EQ(row->upgrade.title, "Upgrade");

  s.usage = usage(100, 0, State::exhausted);
  EXPECT_EQ(billing::MacHomeUsageRow::make(&s, en)->title, "Monthly AI Usage used up");
  // Usage is still exhausted here; the mode alone hides the row.
  s.mode = "shadow";
  EXPECT_FALSE(billing::MacHomeUsageRow::make(&s, en));

  auto paid = dodoSubscriber("pro");
  paid.paidUntil = june30;
  paid.usage = usage(90, 10, State::nearing);
  // A paid plan changes the word to "Renews", but the date is still the end of the usage period,
  // not the paidUntil of June 30.
  EXPECT_EQ(billing::MacHomeUsageRow::make(&paid, en)->detail, "Renews Apr 1");
  // Only 10% is left, yet the row goes away: the state decides, not the percentage.
  paid.usage->state = State::normal;
  EXPECT_FALSE(billing::MacHomeUsageRow::make(&paid, en));
  auto granted = catalogue();
  granted.grant = BillingStatus::Grant{.kind = "complimentary"};
  // Used up, but a complimentary grant has no upgrade offer, and so no row.
  granted.usage = usage(100, 0, State::exhausted);
  EXPECT_FALSE(billing::MacHomeUsageRow::make(&granted, en));
}

TEST(PlanSummary, FreeAndComplimentary) {
  // An empty status has no plans or offers, so even in enforce mode the free page shows just its
  // card, with no usage, rows or upgrade.
  auto bare = billing::emptyStatus("enforce");
  auto free = MacPlanSummary::make(bare, en);
  EXPECT_EQ(free.card, (MacPlanSummary::Card{MacPlanSummary::Card::Kind::free, "", std::nullopt, "Your current plan"}));
  EXPECT_FALSE(free.usage);
  EXPECT_TRUE(free.rows.empty());
  EXPECT_FALSE(free.upgrade);

  auto ended = catalogue();
  ended.ended = BillingStatus::Ended{"Pro", march4};
  ended.usage = usage(10, 90);
  auto s = MacPlanSummary::make(ended, en);
  EXPECT_EQ(s.card.subtitle, "Pro ended Mar 4, 2026");
  EXPECT_EQ(s.usage->trailing, "Resets Apr 1");
  EXPECT_EQ(s.upgrade->title, "Upgrade");

  auto granted = catalogue();
  granted.productID = "prod_pro";
  granted.plan = "pro";
  // A grant makes the card a paid one without any subscription. With no paid store recorded there
  // is nothing to manage, so the rows stay empty.
  granted.grant = BillingStatus::Grant{.kind = "complimentary", .expiresAt = june30};
  s = MacPlanSummary::make(granted, en);
  EXPECT_EQ(s.card.kind, MacPlanSummary::Card::Kind::paid);
  EXPECT_EQ(s.card.subtitle, "Complimentary until Jun 30, 2026");
  EXPECT_FALSE(s.upgrade);
  EXPECT_TRUE(s.rows.empty());
  // expiresAt is still set, so this shows that permanent takes precedence and drops the "until"
  // date.
  granted.grant->permanent = true;
  // With a paid subscription active beside the grant, the App Store entry decides the row and Dodo
  // adds none of its own.
  granted.grant->paidStores = {"dodo", "app_store"};
  granted.grant->paidSubscriptionActive = true;
  s = MacPlanSummary::make(granted, en);
  EXPECT_EQ(s.card.subtitle, "Complimentary");
  EXPECT_EQ(s.rows, std::vector<Row>{Row::manage});
  granted.grant->paidSubscriptionActive = false;
  EXPECT_TRUE(MacPlanSummary::make(granted, en).rows.empty());
  // Dodo as the only paid store gets its row even though paidSubscriptionActive is false; the
  // stores in the other cases get theirs only while it is true.
  granted.grant->paidStores = {"dodo"};
  EXPECT_EQ(MacPlanSummary::make(granted, en).rows, std::vector<Row>{Row::manageDodo});
  granted.grant->paidStores = {"play_store"};
  granted.grant->paidSubscriptionActive = true;
  EXPECT_EQ(MacPlanSummary::make(granted, en).rows, std::vector<Row>{Row::manageOnGooglePlay});
}

TEST(PlanSummary, PaidByRenewalState) {
  // One row per store and renewal state. An empty noticeBody means that no notice may appear at
  // all, and the name is printed when a check fails.
  struct Case {
    const char* name;
    std::string store;
    bool billingIssue;
    bool willRenew;
    std::optional<Date> grace;
    std::optional<std::string> subtitle;
    std::vector<Row> rows;
    std::optional<std::string> noticeBody;
    std::optional<MacPlanSummary::NoticeAction> action;
  } cases[] = {
      {"dodo failed, grace", "dodo", true, true, june30, "Payment issue", {Row::manageDodo},
       "Pro stays on until Jun 30.", MacPlanSummary::NoticeAction::updatePaymentDodo},
      {"dodo failed, no dates", "dodo", true, true, std::nullopt, "Payment issue", {Row::manageDodo},
       "Pro stays on for now.", MacPlanSummary::NoticeAction::updatePaymentDodo},
      {"apple failed", "app_store", true, true, std::nullopt, "Payment issue", {Row::manage},
       "Update the payment method on your Apple Account to keep Pro.", MacPlanSummary::NoticeAction::manage},
      {"google failed", "play_store", true, true, std::nullopt, "Payment issue", {Row::manageOnGooglePlay},
       "Update the payment method on Google Play to keep Pro.", MacPlanSummary::NoticeAction::manageOnGooglePlay},
      {"apple ends", "app_store", false, false, std::nullopt, "Ends Jun 30, 2026", {Row::turnRenewalBackOn},
       std::nullopt, std::nullopt},
      {"dodo ends", "dodo", false, false, std::nullopt, "Ends Jun 30, 2026", {Row::resumeDodo}, std::nullopt,
       std::nullopt},
      {"google ends", "play_store", false, false, std::nullopt, "Ends Jun 30, 2026", {Row::manageOnGooglePlay},
       std::nullopt, std::nullopt},
      {"dodo renews", "dodo", false, true, std::nullopt, "Renews Jun 30, 2026", {Row::manageDodo}, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = dodoSubscriber("pro");
    s.subscription = BillingStatus::Subscription{
        .willRenew = c.willRenew, .billingIssue = c.billingIssue, .graceUntil = c.grace, .store = c.store};
    // A failed payment without a grace date gets no paidUntil either, which is what leads to
    // "stays on for now". Every other case has June 30 to show.
    if (!c.billingIssue || c.grace) s.paidUntil = june30;
    auto summary = MacPlanSummary::make(s, en);
    EXPECT_EQ(summary.card.subtitle, c.subtitle) << c.name;
    EXPECT_EQ(summary.rows, c.rows) << c.name;
    // Turns an absent notice into an absent body, so cases with and without a notice share one
    // comparison and a null notice is never dereferenced.
    EXPECT_EQ(summary.notice ? std::optional(summary.notice->body) : std::nullopt, c.noticeBody) << c.name;
    EXPECT_EQ(summary.notice ? summary.notice->action : std::nullopt, c.action) << c.name;
    if (summary.notice) {
      EXPECT_EQ(summary.notice->title, "Payment didn\u2019t go through") << c.name;
    }
  }
}

TEST(PlanSummary, UsageLinesOfAPaidPlan) {
  auto s = dodoSubscriber("pro");
  s.paidUntil = june30;
  s.usage = usage(20, 80);
  auto summary = MacPlanSummary::make(s, en);
  // While usage is normal, the card shows when the plan renews, taken from paidUntil.
  EXPECT_EQ(summary.usage->trailing, "Renews Jun 30");
  EXPECT_EQ(summary.upgrade->title, "Upgrade to Ultra");
  // Once usage runs out, what matters is when it comes back, so the usage line switches to the
  // period end, Apr 1, while the plan card keeps its renewal date of Jun 30.
  s.usage->state = State::exhausted;
  summary = MacPlanSummary::make(s, en);
  EXPECT_EQ(summary.usage->trailing, "Resets Apr 1");
  EXPECT_EQ(summary.card.subtitle, "Renews Jun 30, 2026");

  // A failed payment without the remaining percentage: the paused card.
  s.subscription->billingIssue = true;
  s.usage->percentRemaining.reset();
  summary = MacPlanSummary::make(s, en);
  EXPECT_EQ(summary.usage, (UsageCardContent{"Paused", "Resumes after payment", std::nullopt, 0, "Monthly AI Usage",
                                             false, std::nullopt}));
  // The billing issue is still set. The paused card only stands in when the percentage is absent;
  // with 80 remaining, the normal card returns.
  s.usage = usage(20, 80);
  EXPECT_EQ(MacPlanSummary::make(s, en).usage->headline, "80% remaining");
}

TEST(PlanSummary, TwoSubscriptions) {
  auto s = dodoSubscriber("pro");
  s.overlap = true;
  // These are the other subscriptions; the Dodo one comes from s.subscription. The names and rows
  // come out in a fixed order, Apple, Dodo, Google Play, not in the order listed here.
  s.subscriptions = {{.store = "play_store"}, {.store = "app_store"}};
  auto warning = billing::twoSubscriptionsWarning(s);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->title, "You have two subscriptions");
  EXPECT_EQ(warning->body, "Apple, Dodo Payments and Google Play both bill you for Pro. Cancel one.");
  auto summary = MacPlanSummary::make(s, en);
  EXPECT_EQ(summary.rows, (std::vector<Row>{Row::manage, Row::manageDodo, Row::manageOnGooglePlay}));
  EXPECT_EQ(summary.notice->body, warning->body);
  EXPECT_FALSE(summary.notice->button);
  // A pro subscriber on Dodo would normally be offered ultra; the overlap withholds it.
  EXPECT_FALSE(summary.upgrade);

  // A second Dodo entry adds no new store and "other" has no name to show, so only one store is
  // left and there is no warning, even with overlap set.
  s.subscriptions = {{.store = "dodo"}, {.store = "other"}};
  EXPECT_FALSE(billing::twoSubscriptionsWarning(s));
  s.subscriptions = {{.store = "app_store"}};
  s.planName.reset();
  EXPECT_EQ(billing::twoSubscriptionsWarning(s)->body, "Apple and Dodo Payments both bill you for your plan. Cancel one.");
  // Two different stores are still recorded, but the overlap flag must be set for the warning to
  // appear.
  s.overlap = false;
  EXPECT_FALSE(billing::twoSubscriptionsWarning(s));
}

TEST(PlanSummary, OfflineLineAndPageState) {
  // distantPast stands for an unknown time of last update, so no time is printed.
  EXPECT_EQ(MacPlanSummary::offlineLine(billing::distantPast, en), "Offline");
  // The reference time is noon UTC, so adding 3 h 42 min gives 15:42, shown as 3:42 PM. The narrow
  // space is three bytes in UTF-8, which is why three are replaced below.
  auto line = MacPlanSummary::offlineLine(referenceNow() + std::chrono::hours(3) + std::chrono::minutes(42), en);
  // ICU puts a narrow no-break space before the marker.
  for (auto at = line.find("\u202f"); at != std::string::npos; at = line.find("\u202f")) line.replace(at, 3, " ");
  EXPECT_EQ(line, "Offline \u00b7 last updated 3:42 PM");

  using Load = billing::BillingModel::Load;
  using Kind = billing::MacPlanBillingState::Kind;
  // Loading and failed win over the offline flag, which is true in both calls.
  EXPECT_EQ(billing::planBillingState(Load::loading(), true, std::nullopt, en).kind, Kind::loading);
  EXPECT_EQ(billing::planBillingState(Load::failed(), true, std::nullopt, en).kind, Kind::failed);
  // A known update time doesn't make the page offline; offlineSince is filled only when the flag
  // is true.
  auto loaded = billing::planBillingState(Load::loaded(catalogue()), false, march4, en);
  EXPECT_EQ(loaded.kind, Kind::loaded);
  EXPECT_FALSE(loaded.offlineSince);
  // Offline without a known time becomes distantPast, which offlineLine then shows as a bare
  // "Offline".
  EXPECT_EQ(billing::planBillingState(Load::loaded(catalogue()), true, std::nullopt, en).offlineSince,
            billing::distantPast);
  EXPECT_EQ(billing::planBillingState(Load::loaded(catalogue()), true, march4, en).offlineSince, march4);
}

TEST(UsagePauseNote, WordAndDate) {
  EXPECT_EQ(billing::usagePauseMessage(nullptr, en), "Your task is saved.");
  auto off = billing::emptyStatus("off");
  // The renewal date is set to show that mode "off" leaves it out of the message.
  off.renewsAt = june30;
  EXPECT_EQ(billing::usagePauseMessage(&off, en), "Your task is saved.");

  auto free = catalogue();
  free.usage = usage(100, 0, State::exhausted);
  EXPECT_EQ(billing::usagePauseMessage(&free, en), "Your task is saved. Resets Apr 1.");
  free.plan = "free";
  // The free plan ignores renewsAt and keeps "Resets" with the period end.
  free.renewsAt = june30;
  EXPECT_EQ(billing::usagePauseMessage(&free, en), "Your task is saved. Resets Apr 1.");

  auto paid = dodoSubscriber("pro");
  paid.usage = usage(100, 0, State::exhausted);
  // Without renewsAt, a paid plan falls back to the period end but keeps the word "Renews"; once
  // renewsAt is set, it takes precedence.
  EXPECT_EQ(billing::usagePauseMessage(&paid, en), "Your task is saved. Renews Apr 1.");
  paid.renewsAt = june30;
  EXPECT_EQ(billing::usagePauseMessage(&paid, en), "Your task is saved. Renews Jun 30.");
  paid.renewsAt.reset();
  paid.usage.reset();
  EXPECT_EQ(billing::usagePauseMessage(&paid, en), "Your task is saved.");
  auto unlisted = catalogue();
  unlisted.plan = "legacy";
  // The state is left at normal: the message takes its date from the usage period without
  // requiring exhausted usage. A plan outside the catalogue, with no subscription, reads "Resets".
  unlisted.usage = usage(100, 0);
  EXPECT_EQ(billing::usagePauseMessage(&unlisted, en), "Your task is saved. Resets Apr 1.");
}

}  // namespace
