#pragma once
// The Plan & Billing page and the checkout sheets as plain values: what the
// page shows in each billing state, which action each row and button runs,
// every sheet's texts and buttons, the plan tabs and their arrow keys, and
// the plan card's breathing glow. QML only lays these out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/billing_model.hpp"
#include "billing/checkout_model.hpp"
#include "billing/plan_contents.hpp"

namespace presentation::plan {

struct Rgb {
  int r = 255, g = 255, b = 255;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb kitBlue{59, 130, 246};

// What a press on the page runs.
enum class PageAction {
  none,
  openPortal,          // the checkout model's billing portal
  manageSubscription,  // the window's manage-subscription sheet
  openGooglePlay,      // the Google Play subscriptions page in the browser
  reload,              // the billing model's reload
  upgrade,             // the checkout model's upgrade with the status of the moment
};

struct PlanRow {
  std::string icon;
  std::string title;
  std::optional<std::string> value;
  std::optional<std::string> valueMark;
  Rgb tint = white;
  PageAction action = PageAction::none;
  bool divider = false;  // a divider inset 50 follows
  bool operator==(const PlanRow&) const = default;
};
PlanRow storeRow(billing::MacPlanSummary::Row row);
// The store rows, each with its divider, closed by "Refresh plan status".
std::vector<PlanRow> rowsGroup(const std::vector<billing::MacPlanSummary::Row>& rows);

struct PlanCard {
  std::string prefix;  // "Tavrin " for a paid plan, drawn white
  std::string name;
  Rgb nameColour = white;
  std::string subtitle;
  std::optional<std::string> upgrade;  // the blue button's title
  double upgradeWidth = 108;
  bool operator==(const PlanCard&) const = default;
};
PlanCard planCard(const billing::MacPlanSummary::Card& card, const std::optional<billing::Upgrade>& upgrade);

struct PlanNotice {
  std::string title;
  std::string body;
  std::optional<std::string> button;
  bool enabled = true;  // false while the checkout model is busy
  PageAction action = PageAction::none;
  bool operator==(const PlanNotice&) const = default;
};

struct UsageCard {
  billing::UsageCardContent content;
  double fill = 0;  // of the bar's width, 0...1
  std::string accessibility;
  bool operator==(const UsageCard&) const = default;
};
double usageFill(double remainingFraction);

struct PlanPageInput {
  billing::BillingModel::Load load;
  bool refreshFailed = false;
  std::optional<billing::Date> lastRefreshed;
  bool checkoutBusy = false;
  bool canUpgrade = false;  // the checkout model's answer for the status
};

struct PlanPage {
  using Kind = billing::MacPlanBillingState::Kind;
  Kind kind = Kind::loading;
  std::optional<std::string> offlineLine;
  double contentOpacity = 1.0;  // 0.55 while offline, 0.4 for the loading rows
  std::optional<PlanNotice> notice;
  PlanCard card;
  std::optional<UsageCard> usage;
  std::vector<PlanRow> rows;
  bool rowsEnabled = true;
  billing::NoticeContent error;  // failed
  bool operator==(const PlanPage&) const = default;
};
PlanPage planPage(const PlanPageInput& input, const billing::FormatLocale& locale);

// ---- the glow ----

// 0 → 1 → 0 over 8 s of `seconds` since the reference date, eased in and out.
double glowPhase(double seconds);
struct GlowFrame {
  double width = 0, height = 0, scale = 1, x = 0, y = 0;
  bool operator==(const GlowFrame&) const = default;
};
GlowFrame glowFrame(double containerWidth, double containerHeight, double phase);
// The glow redraws only in an active window with motion allowed.
bool glowRuns(bool reduceMotion, bool windowActive);

// ---- the checkout sheets ----

enum class SheetAction { none, close, reopenCheckout, retry, manageApple, signInAgain };

struct StateSheet {
  enum class Icon { asset, spinner, appIcon };
  Icon icon = Icon::asset;
  std::string asset;
  std::string title;
  std::optional<std::string> message;
  std::optional<std::string> secondary;
  std::optional<std::string> primary;
  bool large = false;
  SheetAction onSecondary = SheetAction::none;
  SheetAction onPrimary = SheetAction::none;
  bool operator==(const StateSheet&) const = default;

  double buttonWidth() const { return secondary && primary ? 156 : 160; }
  SheetAction escape() const { return secondary ? onSecondary : onPrimary; }
};
// None for the two plan sheets.
std::optional<StateSheet> stateSheet(const billing::MacCheckoutModel::Sheet& sheet);

bool isYearly(std::string_view period);
std::vector<billing::BillingStatus::DodoOffer> tabPlans(const std::vector<billing::BillingStatus::DodoOffer>& offers);
std::optional<billing::BillingStatus::DodoOffer> chosenOffer(const std::vector<billing::BillingStatus::DodoOffer>& offers,
                                                             const std::string& selectedPlan);
// The plan the left (-1) or right (+1) arrow key selects; `selectedPlan`
// itself at either end or when it is no tab.
std::string moveSelection(const std::vector<billing::BillingStatus::DodoOffer>& offers, const std::string& selectedPlan,
                          int direction);
std::vector<billing::PlanCopy::Line> planSheetLines(const std::vector<billing::BillingStatus::DodoOffer>& offers,
                                                    const std::string& selectedPlan);
std::vector<billing::PlanCopy::Line> switchSheetLines(const billing::BillingStatus::DodoOffer& offer);
std::string renewalLine(bool yearly);
std::string switchTitle(const billing::BillingStatus::DodoOffer& offer);
Rgb seaPlanColour(std::string_view plan);
std::string planBenefitImage(billing::PlanCopy::Icon icon);

}  // namespace presentation::plan

namespace presentation::plan {

// The app store's subscription page, opened by the manage-subscription
// sheet, and the legal pages under the plan sheets.
const std::string& appStoreSubscriptionsAddress();
const std::string& termsAddress();
const std::string& privacyAddress();

}  // namespace presentation::plan
