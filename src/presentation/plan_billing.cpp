/*
 * Turns billing state into what the plan page and its sheets show, as plain values with the action
 * behind each button. planPage is the entry for the page: it asks billing::planBillingState which
 * kind applies, then assembles the notice, card, usage and rows from the helpers above it.
 * stateSheet covers the checkout's progress and refusals, while the offer functions serve the plan
 * choice and share tabPlans, so tabs, arrow movement and benefit lines agree on which plans exist.
 * Nothing here changes a plan; the results only name actions for the caller to carry out.
 */
#include "presentation/plan_billing.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace presentation::plan {

using billing::MacCheckoutRefusal;
using billing::MacPlanSummary;
using Offer = billing::BillingStatus::DodoOffer;
using Sheet = billing::MacCheckoutModel::Sheet;

PlanRow storeRow(MacPlanSummary::Row row) {
  using R = MacPlanSummary::Row;
  switch (row) {
    // Managing and resuming lead to the same portal; only the icon and title differ.
    case R::manageDodo: return {"creditcard-fill", "Manage subscription", "Dodo Payments", std::nullopt, white, PageAction::openPortal};
    case R::resumeDodo: return {"arrow-clockwise", "Resume subscription", "Dodo Payments", std::nullopt, white, PageAction::openPortal};
    case R::manage:
      return {"creditcard-fill", "Manage subscription", "Apple Account", "store-mark-app-store", white,
              PageAction::manageSubscription};
    case R::manageOnGooglePlay:
      return {"creditcard-fill", "Manage subscription", "Google Play", "store-mark-google-play", white,
              PageAction::openGooglePlay};
    case R::turnRenewalBackOn:
      return {"arrow-clockwise", "Turn renewal back on", "Apple Account", std::nullopt, white, PageAction::manageSubscription};
  }
  // Only a value without a case above gets here, and it yields a default row.
  return {};
}

// Puts a divider on each plan row and ends with the refresh row, which is present even when rows
// is empty.
std::vector<PlanRow> rowsGroup(const std::vector<MacPlanSummary::Row>& rows) {
  std::vector<PlanRow> group;
  for (auto row : rows) {
    group.push_back(storeRow(row));
    group.back().divider = true;
  }
  group.push_back({"arrow-clockwise", "Refresh plan status", std::nullopt, std::nullopt, kitBlue, PageAction::reload});
  return group;
}

// Only a paid card gets the prefix and a plan colour; other kinds keep the view's defaults.
PlanCard planCard(const MacPlanSummary::Card& card, const std::optional<billing::Upgrade>& upgrade) {
  PlanCard view;
  view.name = card.name;
  view.subtitle = card.subtitle.value_or("");
  if (card.kind == MacPlanSummary::Card::Kind::paid) {
    view.prefix = "Tavrin ";
    const auto plan = card.planID.value_or("");
    // A paid card without a plan ID, or with an ID other than ultra or lite, gets the last colour.
    view.nameColour = plan == "ultra" ? Rgb{196, 181, 253} : plan == "lite" ? Rgb{103, 232, 249} : Rgb{96, 165, 250};
  }
  if (upgrade) {
    view.upgrade = upgrade->title;
    // The width follows the exact title: the short "Upgrade" takes 108 and a longer text such as
    // one naming a plan takes 148. A changed wording needs this test changed with it.
    view.upgradeWidth = upgrade->title == "Upgrade" ? 108 : 148;
  }
  return view;
}

double usageFill(double remainingFraction) {
  // Written as a negation so that NaN also gives 0; a plain <= 0 test would let it through.
  // Otherwise 1.3 is cut to 1, and -0.2 gives 0.
  if (!(remainingFraction > 0)) return 0;
  return std::min(remainingFraction, 1.0);
}

PlanPage planPage(const PlanPageInput& input, const billing::FormatLocale& locale) {
  PlanPage page;
  const auto state = billing::planBillingState(input.load, input.refreshFailed, input.lastRefreshed, locale);
  page.kind = state.kind;
  switch (state.kind) {
    case PlanPage::Kind::loading:
      // While loading, the refresh row alone is shown, dimmed and disabled.
      page.rows = rowsGroup({});
      page.rowsEnabled = false;
      page.contentOpacity = 0.4;
      return page;
    case PlanPage::Kind::failed:
      page.error = {"Your plan didn’t load", "Check your connection and try again.", "Try Again"};
      return page;
    case PlanPage::Kind::loaded: break;
  }
  // The loaded kind must come with a summary, as it is dereferenced without a test. The reference
  // points into state, which lives until the function returns.
  const auto& summary = *state.summary;
  // Offline data is still shown in full: the page gains a line saying since when and is dimmed to
  // 0.55, and the steps below run as usual.
  if (state.offlineSince) {
    page.offlineLine = MacPlanSummary::offlineLine(*state.offlineSince, locale);
    page.contentOpacity = 0.55;
  }
  if (summary.notice) {
    // The button is enabled only while no checkout is busy. The action stays none unless the
    // notice brings one.
    PlanNotice notice{summary.notice->title, summary.notice->body, summary.notice->button, !input.checkoutBusy,
                      PageAction::none};
    if (summary.notice->action) {
      switch (*summary.notice->action) {
        case MacPlanSummary::NoticeAction::updatePaymentDodo: notice.action = PageAction::openPortal; break;
        case MacPlanSummary::NoticeAction::manage: notice.action = PageAction::manageSubscription; break;
        case MacPlanSummary::NoticeAction::manageOnGooglePlay: notice.action = PageAction::openGooglePlay; break;
      }
    }
    page.notice = std::move(notice);
  }
  // The upgrade is withheld from the card when the input doesn't allow it, so planCard needs no
  // rule of its own.
  page.card = planCard(summary.card, input.canUpgrade ? summary.upgrade : std::nullopt);
  if (summary.usage) {
    UsageCard usage{*summary.usage, usageFill(summary.usage->remainingFraction), {}};
    // Joins the parts into one spoken text, "title, headline", with ", trailing" added only when
    // there is one.
    usage.accessibility = summary.usage->title + ", " + summary.usage->headline;
    if (summary.usage->trailing) usage.accessibility += ", " + *summary.usage->trailing;
    page.usage = std::move(usage);
  }
  page.rows = rowsGroup(summary.rows);
  return page;
}

// Eased swing from 0 to 1 and back over 8 s, repeating without a jump because both ends are 0. At
// 1 s, ease(0.25) gives 0.125; at 4 s the value is 1; at 6 s it is 0.5; 9 s equals 1 s. Expects
// seconds of 0 or more.
double glowPhase(double seconds) {
  const double x = std::fmod(seconds, 8.0);
  const auto ease = [](double a) { return a < 0.5 ? 2 * a * a : 1 - (2 - 2 * a) * (2 - 2 * a) / 2; };
  if (x < 4) return ease(x / 4);
  return 1 - ease((x - 4) / 4);
}

// p is a phase from 0 to 1, as glowPhase returns. The size depends on w alone and keeps the ratio
// 504 to 132. With w = 456 and h = 200 it is 504 by 132, going from x -24, y 86, scale 1 at p = 0
// to x -46, y 91, scale 1.06 at p = 1.
GlowFrame glowFrame(double w, double h, double p) {
  GlowFrame frame;
  frame.width = w + 48;
  frame.height = frame.width * 132 / 504;
  frame.scale = 1 + 0.06 * p;
  frame.x = -24 - 22 * p;
  frame.y = h - frame.height + 18 + 5 * p;
  return frame;
}

bool glowRuns(bool reduceMotion, bool windowActive) { return !reduceMotion && windowActive; }

// Returns nullopt for the two sheets that list plans, as they are not simple state messages. In
// each StateSheet the two button texts and the two actions are in the same order: "Cancel" goes
// with close, "Reopen Checkout" with reopenCheckout.
std::optional<StateSheet> stateSheet(const Sheet& sheet) {
  using K = Sheet::Kind;
  using I = StateSheet::Icon;
  using A = SheetAction;
  const std::string unchanged = "Your plan hasn’t changed.";
  switch (sheet.kind) {
    case K::plans:
    case K::switchPlan: return std::nullopt;
    case K::welcome:
      return StateSheet{I::appIcon, "", "Tavrin " + sheet.text, "Your Monthly AI Usage is ready.", std::nullopt, "Done",
                        true, A::none, A::close};
    case K::finishInBrowser:
      return StateSheet{I::asset, "b88-w1-globe", "Finish checkout in your browser", std::nullopt, "Cancel",
                        "Reopen Checkout", false, A::close, A::reopenCheckout};
    case K::confirming:
      return StateSheet{I::spinner, "", "Confirming your payment", std::nullopt, "Close", std::nullopt, false, A::close,
                        A::none};
    case K::cancelled:
      return StateSheet{I::asset, "b88-w4-checkout-cancelled", "Checkout cancelled", unchanged, "Close", "Try Again",
                        false, A::close, A::retry};
    case K::failed:
      return StateSheet{I::asset, "b88-w5-payment-failed", "Payment didn’t go through", unchanged, "Close", "Try Again",
                        false, A::close, A::retry};
    case K::stillConfirming:
      return StateSheet{I::asset, "b88-w6-still-confirming", "Still confirming your payment",
                        "Your plan updates on its own.", "Close", std::nullopt, false, A::close, A::none};
    case K::refused: break;
  }
  // A refusal without a reason is treated as unavailable, which offers another try.
  const auto refusal = sheet.refusal.value_or(MacCheckoutRefusal::unavailable);
  // The common base for refusals: each case fills in title and message, and one that sets primary
  // also sets onPrimary, so that label and action stay matched.
  StateSheet view{I::asset, refusal == MacCheckoutRefusal::unavailable ? "b88-w5-payment-failed" : "b88-p8-payment-warning",
                  "", std::nullopt, "Close", std::nullopt, false, A::close, A::none};
  switch (refusal) {
    case MacCheckoutRefusal::alreadyOnApple:
      view.title = "You already have a plan";
      view.message = "It’s billed by your Apple Account.";
      view.primary = "Manage subscription";
      view.onPrimary = A::manageApple;
      break;
    case MacCheckoutRefusal::alreadySubscribed:
      view.title = "You already have a plan";
      view.message = "Manage it in Plan & Billing.";
      break;
    case MacCheckoutRefusal::accountReview:
      view.title = "Checkout isn’t available for this account";
      view.message = "Contact support to continue.";
      break;
    case MacCheckoutRefusal::purchasesUnavailable:
      view.title = "Upgrades aren’t available yet";
      view.message = unchanged;
      break;
    case MacCheckoutRefusal::tooManyAttempts:
      view.title = "Too many attempts";
      view.message = "Try again in a few minutes.";
      break;
    case MacCheckoutRefusal::unavailable:
      view.title = "Checkout isn’t available right now";
      view.message = unchanged;
      view.primary = "Try Again";
      view.onPrimary = A::retry;
      break;
    case MacCheckoutRefusal::signInAgain:
      view.title = "Sign in again to continue";
      view.message = unchanged;
      view.primary = "Sign In";
      view.onPrimary = A::signInAgain;
      break;
  }
  return view;
}

// Matches by text: "1 year" passes and "1 mon" or "10 years" doesn't, while "12 mons" must match
// exactly. A period not recognised here counts as monthly for the callers.
bool isYearly(std::string_view period) { return period.starts_with("1 y") || period == "12 mons"; }

// One tab per plan, cheapest first. Sorting before removing duplicates is what keeps each plan's
// lowest monthly price: pro 2000, lite 900, pro 1800 becomes lite 900, pro 1800. The stable sort
// leaves equal prices in the order given.
std::vector<Offer> tabPlans(const std::vector<Offer>& offers) {
  std::vector<Offer> monthly;
  for (const auto& offer : offers)
    if (!isYearly(offer.period)) monthly.push_back(offer);
  std::stable_sort(monthly.begin(), monthly.end(),
                   [](const Offer& a, const Offer& b) { return a.price.amountMinor < b.price.amountMinor; });
  std::vector<Offer> tabs;
  std::set<std::string> seen;
  // The set stores its own copy of the plan name before the offer is moved, so the later lookups
  // stay valid.
  for (auto& offer : monthly)
    if (seen.insert(offer.plan).second) tabs.push_back(std::move(offer));
  return tabs;
}

// Gives nullopt when the plan is absent or has yearly offers only.
std::optional<Offer> chosenOffer(const std::vector<Offer>& offers, const std::string& selectedPlan) {
  for (const auto& offer : offers)
    if (offer.plan == selectedPlan && !isYearly(offer.period)) return offer;
  return std::nullopt;
}

std::string moveSelection(const std::vector<Offer>& offers, const std::string& selectedPlan, int direction) {
  const auto tabs = tabPlans(offers);
  auto at = std::find_if(tabs.begin(), tabs.end(), [&](const Offer& o) { return o.plan == selectedPlan; });
  // A plan without a tab is returned unchanged. This also covers an empty tab list, for which the
  // clamp below would have an upper bound of -1.
  if (at == tabs.end() || direction == 0) return selectedPlan;
  const auto index = at - tabs.begin();
  // Only the sign of direction counts, and the ends don't wrap: with tabs lite, pro, ultra, -3
  // from ultra gives pro and +1 stays on ultra.
  const auto next = std::clamp<std::ptrdiff_t>(index + (direction < 0 ? -1 : 1), 0, std::ssize(tabs) - 1);
  return tabs[static_cast<std::size_t>(next)].plan;
}

// The set comes from tabPlans, so a plan offered only yearly doesn't influence the lines.
std::vector<billing::PlanCopy::Line> planSheetLines(const std::vector<Offer>& offers, const std::string& selectedPlan) {
  std::set<std::string> plans;
  for (const auto& offer : tabPlans(offers)) plans.insert(offer.plan);
  return billing::PlanCopy::lines(selectedPlan, plans);
}

std::vector<billing::PlanCopy::Line> switchSheetLines(const Offer& offer) {
  // For an offer of lite itself the set collapses to one entry.
  return billing::PlanCopy::lines(offer.plan, {"lite", offer.plan});
}

std::string renewalLine(bool yearly) {
  return yearly ? "Renews yearly. Cancel anytime." : "Renews monthly. Cancel anytime.";
}

std::string switchTitle(const Offer& offer) { return "Switch to " + offer.planName; }

// Unlike planCard, ultra has no colour of its own here and shares the one for all plans but lite.
Rgb seaPlanColour(std::string_view plan) { return plan == "lite" ? Rgb{103, 232, 249} : Rgb{147, 197, 253}; }

std::string planBenefitImage(billing::PlanCopy::Icon icon) {
  switch (icon) {
    case billing::PlanCopy::Icon::bolt: return "BillingBolt";
    case billing::PlanCopy::Icon::sparkle: return "BillingSparkle";
    case billing::PlanCopy::Icon::seal: return "BillingSeal";
    case billing::PlanCopy::Icon::clock: return "BillingClock";
  }
  return "BillingBolt";
}

}  // namespace presentation::plan

namespace presentation::plan {

// This and the two functions below return a string built once and kept until the program ends, so
// callers may hold the reference.
const std::string& appStoreSubscriptionsAddress() {
  static const std::string url = "https://apps.apple.com/account/subscriptions";
  return url;
}
const std::string& termsAddress() {
  static const std::string url = "https://tavrin.dev/terms";
  return url;
}
const std::string& privacyAddress() {
  static const std::string url = "https://tavrin.dev/privacy";
  return url;
}

}  // namespace presentation::plan
