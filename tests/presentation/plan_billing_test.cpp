// The Plan & Billing page's states, rows and cards, the glow, and the
// checkout sheets' texts, buttons, tabs and arrow keys.
#include <gtest/gtest.h>

#include <cmath>

#include "presentation/plan_billing.hpp"

namespace {

using namespace presentation::plan;
using billing::BillingModel;
using billing::BillingStatus;
using billing::MacCheckoutRefusal;
using billing::MacPlanSummary;
using Row = MacPlanSummary::Row;
using Sheet = billing::MacCheckoutModel::Sheet;
using Offer = BillingStatus::DodoOffer;

const billing::FormatLocale en{"en_US", "UTC"};

Offer offer(std::string productID, std::string plan, std::string period, std::int64_t price) {
  Offer o;
  o.productID = std::move(productID);
  o.plan = plan;
  o.planName = plan == "lite" ? "Lite" : plan == "pro" ? "Pro" : plan;
  o.period = std::move(period);
  o.price = {price, "USD", "$" + std::to_string(price / 100)};
  return o;
}

BillingStatus catalogue() {
  auto s = billing::emptyStatus("enforce");
  BillingStatus::Plan free;
  free.id = "free";
  free.name = "Free";
  free.isDefault = true;
  BillingStatus::Plan lite;
  lite.id = "lite";
  lite.name = "Lite";
  lite.rank = 1;
  s.plans = {free, lite};
  s.dodoOffers = {offer("prod_lite", "lite", "1 month", 900)};
  s.dodoPurchasesAvailable = true;
  return s;
}

TEST(PlanRows, EachStoreRowAndTheRefreshRowClosingTheGroup) {
  struct Case {
    Row row;
    const char* icon;
    const char* title;
    const char* value;
    std::optional<std::string> mark;
    PageAction action;
  } cases[] = {
      {Row::manageDodo, "creditcard-fill", "Manage subscription", "Dodo Payments", std::nullopt, PageAction::openPortal},
      {Row::resumeDodo, "arrow-clockwise", "Resume subscription", "Dodo Payments", std::nullopt, PageAction::openPortal},
      {Row::manage, "creditcard-fill", "Manage subscription", "Apple Account", "store-mark-app-store",
       PageAction::manageSubscription},
      {Row::manageOnGooglePlay, "creditcard-fill", "Manage subscription", "Google Play", "store-mark-google-play",
       PageAction::openGooglePlay},
      {Row::turnRenewalBackOn, "arrow-clockwise", "Turn renewal back on", "Apple Account", std::nullopt,
       PageAction::manageSubscription},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storeRow(c.row), (PlanRow{c.icon, c.title, std::string(c.value), c.mark, white, c.action, false}))
        << c.title;
  }
  const PlanRow refresh{"arrow-clockwise", "Refresh plan status", std::nullopt, std::nullopt, kitBlue,
                        PageAction::reload, false};
  EXPECT_EQ(rowsGroup({}), std::vector<PlanRow>{refresh});
  auto two = rowsGroup({Row::manage, Row::manageDodo});
  ASSERT_EQ(two.size(), 3u);
  EXPECT_TRUE(two[0].divider);
  EXPECT_TRUE(two[1].divider);
  EXPECT_EQ(two[2], refresh);
}

TEST(PlanCardView, NameColourAndUpgradeWidth) {
  using Card = MacPlanSummary::Card;
  const billing::Upgrade upgrade{"Upgrade", {}};
  const billing::Upgrade named{"Upgrade to Ultra", {}};
  EXPECT_EQ(planCard(Card{Card::Kind::free, "Free", std::nullopt, "Monthly AI Usage"}, upgrade),
            (PlanCard{"", "Free", white, "Monthly AI Usage", "Upgrade", 108}));
  EXPECT_EQ(planCard(Card{Card::Kind::paid, "Pro", std::nullopt, "Renews"}, named),
            (PlanCard{"Tavrin ", "Pro", Rgb{96, 165, 250}, "Renews", "Upgrade to Ultra", 148}));
  EXPECT_EQ(planCard(Card{Card::Kind::paid, "Lite", "lite", "x"}, std::nullopt).nameColour, (Rgb{103, 232, 249}));
  EXPECT_EQ(planCard(Card{Card::Kind::paid, "Ultra", "ultra", "x"}, std::nullopt).nameColour, (Rgb{196, 181, 253}));
  EXPECT_FALSE(planCard(Card{Card::Kind::paid, "Ultra", "ultra", "x"}, std::nullopt).upgrade);
}

TEST(PlanPageState, EachLoadStateRendersItsScreen) {
  auto loading = planPage({BillingModel::Load::loading(), true, std::nullopt, false, true}, en);
  EXPECT_EQ(loading.kind, PlanPage::Kind::loading);
  EXPECT_FALSE(loading.offlineLine);  // the offline flag matters only once loaded
  EXPECT_FALSE(loading.rowsEnabled);
  EXPECT_DOUBLE_EQ(loading.contentOpacity, 0.4);
  EXPECT_EQ(loading.rows.size(), 1u);

  auto failed = planPage({BillingModel::Load::failed(), true, std::nullopt, false, true}, en);
  EXPECT_EQ(failed.kind, PlanPage::Kind::failed);
  EXPECT_FALSE(failed.offlineLine);
  EXPECT_EQ(failed.error, (billing::NoticeContent{"Your plan didn\u2019t load", "Check your connection and try again.",
                                                  "Try Again"}));

  auto loaded = planPage({BillingModel::Load::loaded(catalogue()), false, std::nullopt, false, true}, en);
  EXPECT_EQ(loaded.kind, PlanPage::Kind::loaded);
  EXPECT_FALSE(loaded.offlineLine);
  EXPECT_DOUBLE_EQ(loaded.contentOpacity, 1.0);
  EXPECT_TRUE(loaded.rowsEnabled);
  EXPECT_EQ(loaded.card.upgrade, "Upgrade");

  // Offline with no refresh time: "Offline", dimmed.
  auto offline = planPage({BillingModel::Load::loaded(catalogue()), true, std::nullopt, false, true}, en);
  EXPECT_EQ(offline.offlineLine, "Offline");
  EXPECT_DOUBLE_EQ(offline.contentOpacity, 0.55);

  // The checkout model refusing purchases: no upgrade button.
  EXPECT_FALSE(planPage({BillingModel::Load::loaded(catalogue()), false, std::nullopt, false, false}, en).card.upgrade);
}

TEST(PlanPageState, TheNoticeFollowsBusyAndMapsItsAction) {
  auto s = catalogue();
  s.plan = "lite";
  s.planName = "Lite";
  s.productID = "prod_lite";
  s.subscription = BillingStatus::Subscription{.willRenew = true, .billingIssue = true, .store = "dodo"};
  auto idle = planPage({BillingModel::Load::loaded(s), false, std::nullopt, false, true}, en);
  ASSERT_TRUE(idle.notice);
  EXPECT_EQ(idle.notice->action, PageAction::openPortal);
  EXPECT_TRUE(idle.notice->enabled);
  auto busy = planPage({BillingModel::Load::loaded(s), false, std::nullopt, true, true}, en);
  EXPECT_FALSE(busy.notice->enabled);
  EXPECT_EQ(busy.card, idle.card);  // busy leaves the upgrade button alone
  s.subscription->store = "app_store";
  EXPECT_EQ(planPage({BillingModel::Load::loaded(s), false, std::nullopt, false, true}, en).notice->action,
            PageAction::manageSubscription);
}

TEST(UsageBar, TheFillIsClampedToTheBar) {
  EXPECT_DOUBLE_EQ(usageFill(-0.2), 0);
  EXPECT_DOUBLE_EQ(usageFill(0), 0);
  EXPECT_DOUBLE_EQ(usageFill(0.5), 0.5);
  EXPECT_DOUBLE_EQ(usageFill(1.3), 1);
  EXPECT_DOUBLE_EQ(usageFill(std::nan("")), 0);
}

TEST(PlanGlow, PhaseOverEightSecondsAndItsFrame) {
  const double times[] = {0, 2, 4, 6, 8};
  const double phases[] = {0, 0.5, 1, 0.5, 0};
  for (double base : {0.0, 8.0 * 1000}) {
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(glowPhase(base + times[i]), phases[i], 1e-9) << base + times[i];
  }
  auto rest = glowFrame(300, 94, 0);
  EXPECT_DOUBLE_EQ(rest.width, 348);
  EXPECT_NEAR(rest.height, 91.142857, 1e-5);
  EXPECT_DOUBLE_EQ(rest.x, -24);
  EXPECT_NEAR(rest.y, 20.857143, 1e-5);
  EXPECT_DOUBLE_EQ(rest.scale, 1);
  auto peak = glowFrame(300, 94, 1);
  EXPECT_DOUBLE_EQ(peak.scale, 1.06);
  EXPECT_DOUBLE_EQ(peak.x, -46);
  EXPECT_TRUE(glowRuns(false, true));
  EXPECT_FALSE(glowRuns(true, true));
  EXPECT_FALSE(glowRuns(false, false));
}

TEST(CheckoutStateSheets, TitlesMessagesAndButtons) {
  using I = StateSheet::Icon;
  using A = SheetAction;
  const std::string unchanged = "Your plan hasn\u2019t changed.";
  struct Case {
    Sheet sheet;
    StateSheet view;
  } cases[] = {
      {Sheet::welcome("Lite"),
       {I::appIcon, "", "Tavrin Lite", "Your Monthly AI Usage is ready.", std::nullopt, "Done", true, A::none, A::close}},
      {Sheet::of(Sheet::Kind::finishInBrowser),
       {I::asset, "b88-w1-globe", "Finish checkout in your browser", std::nullopt, "Cancel", "Reopen Checkout", false,
        A::close, A::reopenCheckout}},
      {Sheet::of(Sheet::Kind::confirming),
       {I::spinner, "", "Confirming your payment", std::nullopt, "Close", std::nullopt, false, A::close, A::none}},
      {Sheet::of(Sheet::Kind::cancelled),
       {I::asset, "b88-w4-checkout-cancelled", "Checkout cancelled", unchanged, "Close", "Try Again", false, A::close,
        A::retry}},
      {Sheet::of(Sheet::Kind::failed),
       {I::asset, "b88-w5-payment-failed", "Payment didn\u2019t go through", unchanged, "Close", "Try Again", false,
        A::close, A::retry}},
      {Sheet::of(Sheet::Kind::stillConfirming),
       {I::asset, "b88-w6-still-confirming", "Still confirming your payment", "Your plan updates on its own.", "Close",
        std::nullopt, false, A::close, A::none}},
      {Sheet::refused(MacCheckoutRefusal::alreadyOnApple),
       {I::asset, "b88-p8-payment-warning", "You already have a plan", "It\u2019s billed by your Apple Account.",
        "Close", "Manage subscription", false, A::close, A::manageApple}},
      {Sheet::refused(MacCheckoutRefusal::alreadySubscribed),
       {I::asset, "b88-p8-payment-warning", "You already have a plan", "Manage it in Plan & Billing.", "Close",
        std::nullopt, false, A::close, A::none}},
      {Sheet::refused(MacCheckoutRefusal::accountReview),
       {I::asset, "b88-p8-payment-warning", "Checkout isn\u2019t available for this account",
        "Contact support to continue.", "Close", std::nullopt, false, A::close, A::none}},
      {Sheet::refused(MacCheckoutRefusal::purchasesUnavailable),
       {I::asset, "b88-p8-payment-warning", "Upgrades aren\u2019t available yet", unchanged, "Close", std::nullopt,
        false, A::close, A::none}},
      {Sheet::refused(MacCheckoutRefusal::tooManyAttempts),
       {I::asset, "b88-p8-payment-warning", "Too many attempts", "Try again in a few minutes.", "Close", std::nullopt,
        false, A::close, A::none}},
      {Sheet::refused(MacCheckoutRefusal::unavailable),
       {I::asset, "b88-w5-payment-failed", "Checkout isn\u2019t available right now", unchanged, "Close", "Try Again",
        false, A::close, A::retry}},
      {Sheet::refused(MacCheckoutRefusal::signInAgain),
       {I::asset, "b88-p8-payment-warning", "Sign in again to continue", unchanged, "Close", "Sign In", false, A::close,
        A::signInAgain}},
  };
  for (const auto& c : cases) EXPECT_EQ(stateSheet(c.sheet), c.view) << c.view.title;

  // A lone button is 160 wide; Escape runs the secondary one, else the primary.
  auto welcome = *stateSheet(Sheet::welcome("Lite"));
  EXPECT_EQ(welcome.buttonWidth(), 160);
  EXPECT_EQ(welcome.escape(), A::close);
  auto finish = *stateSheet(Sheet::of(Sheet::Kind::finishInBrowser));
  EXPECT_EQ(finish.buttonWidth(), 156);
  EXPECT_EQ(finish.escape(), A::close);
  EXPECT_EQ(stateSheet(Sheet::refused(MacCheckoutRefusal::tooManyAttempts))->buttonWidth(), 160);
  EXPECT_FALSE(stateSheet(Sheet::plans("lite")));
}

TEST(PlanSheetTabs, MonthlyOffersCheapestFirstOnePerPlan) {
  const std::vector<Offer> offers{offer("pro_y", "pro", "1 y", 19000), offer("pro_b", "pro", "1 month", 1900),
                                  offer("lite", "lite", "1 month", 900), offer("pro_a", "pro", "1 month", 1500),
                                  offer("ultra_y", "ultra", "12 mons", 29000)};
  const auto tabs = tabPlans(offers);
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].productID, "lite");
  EXPECT_EQ(tabs[1].productID, "pro_a");  // the cheaper one
  // "Continue" takes the first of the plan in received order.
  EXPECT_EQ(chosenOffer(offers, "pro")->productID, "pro_b");
  EXPECT_FALSE(chosenOffer(offers, "ultra"));
  EXPECT_TRUE(isYearly("12 mons"));
  EXPECT_TRUE(isYearly("1 year"));
  EXPECT_FALSE(isYearly("1 mon"));
  EXPECT_FALSE(isYearly("2 y"));

  // The arrow keys stop at the ends and do nothing off the tabs.
  EXPECT_EQ(moveSelection(offers, "lite", -1), "lite");
  EXPECT_EQ(moveSelection(offers, "lite", 1), "pro");
  EXPECT_EQ(moveSelection(offers, "pro", 1), "pro");
  EXPECT_EQ(moveSelection(offers, "pro", -1), "lite");
  EXPECT_EQ(moveSelection(offers, "ultra", 1), "ultra");
  EXPECT_EQ(moveSelection({}, "lite", 1), "lite");
  EXPECT_TRUE(tabPlans({}).empty());
}

TEST(SwitchPlanSheet, TitleFooterAndColours) {
  auto yearly = offer("pro_y", "pro", "1 y", 19000);
  EXPECT_EQ(switchTitle(yearly), "Switch to Pro");
  EXPECT_EQ(renewalLine(isYearly(yearly.period)), "Renews yearly. Cancel anytime.");
  EXPECT_EQ(renewalLine(false), "Renews monthly. Cancel anytime.");
  EXPECT_EQ(seaPlanColour("lite"), (Rgb{103, 232, 249}));
  EXPECT_EQ(seaPlanColour("pro"), (Rgb{147, 197, 253}));
}

}  // namespace
