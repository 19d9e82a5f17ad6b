/*
 * Turns one BillingStatus into the texts, fractions and choices the plan views show, keeping no
 * changing state between calls. The sidebar badge, the Home row and the plan page all go through
 * upgradeOffer, so a change to its conditions shows in each of them. MacPlanSummary::make takes
 * one of three paths (complimentary, no product, subscribed) and gets its usage card mainly from
 * UsageCardContent::make, which may return none. planBillingState wraps that summary in the load
 * state and adds the offline time. Usage percentages pass through one clamp, which keeps bars and
 * texts in step.
 */
#include "billing/plan_contents.hpp"

#include <algorithm>
#include <limits>

namespace billing {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

bool isComplimentary(const BillingStatus& status) { return status.grant && status.grant->kind == "complimentary"; }

// Matches the period as text: "1 year" passes by its prefix and "12 mons" by equality, while "1
// mon" or any other wording counts as not yearly.
bool isYearly(const std::string& period) { return period.starts_with("1 y") || period == "12 mons"; }

// Clamps before dividing, so a bar stays within 0 to 1 whatever the status holds: 42 gives 0.42,
// 130 gives 1.0 and -5 gives 0.0.
double clampedFraction(std::int64_t percent) { return static_cast<double>(std::clamp<std::int64_t>(percent, 0, 100)) / 100.0; }

}  // namespace

// ---- the upgrade offer, the badge, the plan copy ----

std::optional<std::int64_t> planRank(const std::optional<std::string>& planID, const BillingStatus& status) {
  // None means the catalogue lookup found no plan. Callers have to tell that apart from a real
  // rank, which may be any integer.
  const auto* plan = status.cataloguePlan(planID);
  if (!plan) return std::nullopt;
  return plan->rank;
}

// Finds the next plan up among the non-yearly Dodo offers. Without a product the result sends the
// user to choose a plan; a renewing Dodo subscription gets a direct switch to one named offer. Any
// other subscriber gets none, even when higher plans are on offer.
std::optional<Upgrade> upgradeOffer(const BillingStatus& status) {
  if (!status.hasActiveMode()) return std::nullopt;
  if (status.dodoPurchasesAvailable != true) return std::nullopt;
  if (isComplimentary(status)) return std::nullopt;
  // A current plan without a rank takes the lowest integer, so ranked offers still count as a step
  // up instead of the offer disappearing.
  const std::int64_t current = planRank(status.plan, status).value_or(std::numeric_limits<std::int64_t>::min());
  // Holds pointers into status.dodoOffers, which stay valid because status outlives this call. The
  // chosen offer is copied into the returned Upgrade.
  std::vector<std::pair<std::int64_t, const BillingStatus::DodoOffer*>> candidates;
  for (const auto& offer : status.dodoOffers) {
    if (isYearly(offer.period)) continue;
    // An offer whose plan has no rank is skipped, as is one at or below the current rank.
    auto rank = planRank(offer.plan, status);
    if (rank && *rank > current) candidates.emplace_back(*rank, &offer);
  }
  // Puts the smallest step up first: from rank 1, offers ranked 3 and 2 lead to the one ranked 2.
  // The stable sort keeps equal ranks in the order of the status.
  std::ranges::stable_sort(candidates, {}, &decltype(candidates)::value_type::first);
  if (candidates.empty()) return std::nullopt;
  if (!status.productID) return Upgrade{"Upgrade", {UpgradeAction::Kind::choosePlan, std::nullopt}};
  if (status.currentStore() == "dodo" && status.renewal().kind == BillingStatus::Renewal::Kind::renews) {
    const auto& next = *candidates.front().second;
    return Upgrade{"Upgrade to " + next.planName, {UpgradeAction::Kind::switchTo, next}};
  }
  return std::nullopt;
}

// A failed payment is tested before the upgrade, so it wins when both apply. A null status shows
// no badge.
std::optional<MacPlanBadge> sidebarBadge(const BillingStatus* status) {
  if (!status || !status->hasActiveMode()) return std::nullopt;
  if (status->renewal().kind == BillingStatus::Renewal::Kind::paymentFailed) return MacPlanBadge::paymentFailed;
  if (upgradeOffer(*status)) return MacPlanBadge::upgrade;
  return std::nullopt;
}

// The "pro" lines depend on what else is on sale: they build on Lite when "lite" is in the offered
// set and on Free otherwise. An unknown plan ID gives an empty list.
std::vector<PlanCopy::Line> PlanCopy::lines(const std::string& planID, const std::set<std::string>& offered) {
  using enum Icon;
  if (planID == "lite") return {{bolt, "Monthly AI Usage"}, {seal, "Everything in Free"}};
  if (planID == "pro") {
    if (offered.contains("lite"))
      return {{bolt, "More Monthly AI Usage than Lite"}, {clock, "Longer tasks"}, {seal, "Everything in Lite"}};
    return {{bolt, "More Monthly AI Usage"}, {clock, "Longer tasks"}, {seal, "Everything in Free"}};
  }
  if (planID == "ultra")
    return {{bolt, "The most Monthly AI Usage"}, {clock, "Longer tasks"}, {seal, "Everything in Pro"}};
  return {};
}

// ---- shared text forms ----

std::string usageTitle(const BillingStatus& status) {
  return status.grantsMonthly() ? "Monthly AI Usage" : "Weekly AI Usage";
}

std::string usagePercent(std::int64_t percent, const FormatLocale& locale) {
  return presentation::percentText(clampedFraction(percent), locale);
}

std::string shortDate(Date date, const FormatLocale& locale) { return presentation::shortDateText(date, locale); }
std::string longDate(Date date, const FormatLocale& locale) { return presentation::longDateText(date, locale); }

std::string bonusNote(const BillingStatus::Usage::Bonus& bonus, const FormatLocale& locale) {
  if (!bonus.until) return "Includes bonus usage";
  return "Includes bonus usage until " + longDate(*bonus.until, locale);
}

// ---- the usage card and the Home usage row ----

std::optional<UsageCardContent> UsageCardContent::make(std::optional<std::string> trailing, const BillingStatus& status,
                                                       const FormatLocale& locale) {
  // Both percentages are required, even for an exhausted state whose card shows just the used one.
  // Callers must be ready for no card.
  if (!status.usage || !status.usage->percentUsed || !status.usage->percentRemaining) return std::nullopt;
  const auto& usage = *status.usage;
  UsageCardContent card;
  card.detail = usagePercent(*usage.percentUsed, locale) + " used";
  if (usage.bonus) card.note = bonusNote(*usage.bonus, locale);
  card.title = usageTitle(status);
  card.trailing = std::move(trailing);
  // The state outranks the numbers: once exhausted, the bar is empty and low is off, whatever
  // percentRemaining says. When nearing with 18 remaining, the headline states 18 percent, the
  // fraction is 0.18 and low is on.
  if (usage.state == BillingStatus::Usage::State::exhausted) {
    card.headline = "Used up";
    card.remainingFraction = 0;
    card.low = false;
  } else {
    card.headline = usagePercent(*usage.percentRemaining, locale) + " remaining";
    card.remainingFraction = clampedFraction(*usage.percentRemaining);
    card.low = usage.state == BillingStatus::Usage::State::nearing;
  }
  return card;
}

std::optional<MacHomeUsageRow> MacHomeUsageRow::make(const BillingStatus* status, const FormatLocale& locale) {
  using State = BillingStatus::Usage::State;
  if (!status) return std::nullopt;
  // The row carries an upgrade, so without an offer there is no row, however little usage is left.
  auto upgrade = upgradeOffer(*status);
  if (!upgrade || !status->usage) return std::nullopt;
  const auto& usage = *status->usage;
  const std::string word = usageTitle(*status);
  std::optional<std::string> detail;
  if (usage.periodEnd)
    detail = std::string(status->productID ? "Renews" : "Resets") + " " + shortDate(*usage.periodEnd, locale);
  // A nearing state without a remaining percentage fails this test and the next one, and so ends
  // with no row.
  if (usage.state == State::nearing && usage.percentRemaining)
    return MacHomeUsageRow{{Kind::Case::low, clampedFraction(*usage.percentRemaining)},
                           usagePercent(*usage.percentRemaining, locale) + " of " + word + " left",
                           detail,
                           *upgrade};
  // Used-up usage earns a row just in "enforce" mode; in another mode the function returns none.
  if (usage.state == State::exhausted && status->mode == "enforce")
    return MacHomeUsageRow{{Kind::Case::usedUp, 0}, word + " used up", detail, *upgrade};
  return std::nullopt;
}

// ---- the Plan & Billing page ----

std::vector<std::string> billingStores(const BillingStatus& status) {
  // The set folds repeated stores into one, so two subscriptions in the same store count once.
  std::set<std::string> stores;
  for (const auto& s : status.subscriptions) stores.insert(s.store);
  if (auto current = status.currentStore()) stores.insert(*current);
  std::vector<std::string> out;
  // Walking a fixed list sets the result's order and drops unknown store names. Subscriptions from
  // dodo, app_store and dodo again come out as app_store, dodo.
  for (const char* store : {"app_store", "dodo", "play_store"})
    if (stores.contains(store)) out.emplace_back(store);
  return out;
}

std::optional<NoticeContent> twoSubscriptionsWarning(const BillingStatus& status) {
  auto stores = billingStores(status);
  // Needs the overlap flag as well as two different stores. Two subscriptions within one store
  // leave a single entry and give no warning.
  if (!status.overlap || stores.size() < 2) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& store : stores)
    names.push_back(store == "app_store" ? "Apple" : store == "dodo" ? "Dodo Payments" : "Google Play");
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return NoticeContent{"You have two subscriptions",
                       joined + " both bill you for " + status.planName.value_or("your plan") + ". Cancel one.",
                       std::nullopt};
}

namespace {

// Any store other than the two named here, "app_store" included, gets the plain manage row.
MacPlanSummary::Row manageRowFor(const std::string& store) {
  if (store == "dodo") return MacPlanSummary::Row::manageDodo;
  if (store == "play_store") return MacPlanSummary::Row::manageOnGooglePlay;
  return MacPlanSummary::Row::manage;
}

MacPlanSummary::Notice paymentNotice(const std::string& store, const std::string& name,
                                     const BillingStatus::Renewal& renewal, const FormatLocale& locale) {
  MacPlanSummary::Notice notice;
  notice.title = "Payment didn\u2019t go through";
  if (store == "dodo") {
    // The end of the grace period is preferred to the due date. With neither known, the text
    // promises no date.
    auto date = renewal.graceUntil ? renewal.graceUntil : renewal.due;
    notice.body = date ? name + " stays on until " + shortDate(*date, locale) + "." : name + " stays on for now.";
    notice.button = "Update payment";
    notice.action = MacPlanSummary::NoticeAction::updatePaymentDodo;
  } else if (store == "play_store") {
    // Google Play's own subscriptions page, not the Apple Account.
    notice.body = "Update the payment method on Google Play to keep " + name + ".";
    notice.button = "Open Google Play subscriptions";
    notice.action = MacPlanSummary::NoticeAction::manageOnGooglePlay;
  } else {
    notice.body = "Update the payment method on your Apple Account to keep " + name + ".";
    notice.button = "Open Apple subscriptions";
    notice.action = MacPlanSummary::NoticeAction::manage;
  }
  return notice;
}

}  // namespace

// The order of the branches matters: a complimentary grant is handled first and returns, so a
// status that also has a product ID does not reach the subscription code. Next come statuses
// without a product, and the rest are treated as subscriptions.
MacPlanSummary MacPlanSummary::make(const BillingStatus& status, const FormatLocale& locale) {
  using RenewalKind = BillingStatus::Renewal::Kind;
  const std::string name = status.planName.value_or("");
  std::optional<std::string> resets;
  if (status.usage && status.usage->periodEnd) resets = "Resets " + shortDate(*status.usage->periodEnd, locale);
  auto offer = upgradeOffer(status);
  MacPlanSummary summary;

  if (isComplimentary(status)) {
    const auto& grant = *status.grant;
    summary.card = {Card::Kind::paid, name, status.plan,
                    grant.permanent || !grant.expiresAt ? std::string("Complimentary")
                                                        : "Complimentary until " + longDate(*grant.expiresAt, locale)};
    // Paid stores that include dodo but not app_store lead to the Dodo row. Other combinations
    // follow grant.paidStore(), and if that is empty there is no row.
    if (contains(grant.paidStores, "dodo") && !contains(grant.paidStores, "app_store")) {
      summary.rows = {Row::manageDodo};
    } else if (auto paid = grant.paidStore()) {
      summary.rows = {*paid == BillingStatus::Grant::PaidStore::googlePlay ? Row::manageOnGooglePlay : Row::manage};
    }
    summary.usage = UsageCardContent::make(resets, status, locale);
    return summary;
  }

  if (!status.productID) {
    // The free card has no plan ID but must have a subtitle, so a fixed text stands in when no
    // plan has ended.
    summary.card = {Card::Kind::free, name, std::nullopt,
                    status.ended ? status.ended->planName + " ended " + longDate(status.ended->endedAt, locale)
                                 : std::string("Your current plan")};
    summary.usage = UsageCardContent::make(resets, status, locale);
    summary.upgrade = offer;
    return summary;
  }

  // Without a current store the subscription is treated as an App Store one, which decides the
  // rows and the payment notice below.
  const std::string store = status.currentStore().value_or("app_store");
  const Row manageRow = manageRowFor(store);
  // The paid-until date comes first and the usage period's end is the fallback; these can be
  // different days.
  const std::optional<Date> renewalDate =
      status.paidUntil ? status.paidUntil : status.usage ? status.usage->periodEnd : std::nullopt;
  std::optional<std::string> renews;
  if (renewalDate) renews = "Renews " + shortDate(*renewalDate, locale);
  // When usage is used up, the card's trailing text gives the usage period's end ("Resets") in
  // place of the renewal date, as that is the date tied to usage.
  const bool usedUp = status.usage && status.usage->state == BillingStatus::Usage::State::exhausted;
  const auto renewal = status.renewal();
  summary.card = {Card::Kind::paid, name, status.plan, std::nullopt};

  switch (renewal.kind) {
    case RenewalKind::paymentFailed:
      summary.notice = paymentNotice(store, name, renewal, locale);
      summary.card.subtitle = "Payment issue";
      // UsageCardContent::make would return none without a remaining percentage, so a paused card
      // is built by hand. Its values follow the field order of the struct.
      if (!status.usage || !status.usage->percentRemaining)
        summary.usage = UsageCardContent{"Paused", "Resumes after payment", std::nullopt, 0, usageTitle(status), false,
                                         std::nullopt};
      else
        summary.usage = UsageCardContent::make(usedUp ? resets : renews, status, locale);
      summary.rows = {manageRow};
      break;
    case RenewalKind::ends: {
      auto ends = renewal.ends ? renewal.ends : renewalDate;
      if (ends) summary.card.subtitle = "Ends " + longDate(*ends, locale);
      // An ending plan has no renewal to announce, so the card gets trailing text just when usage
      // is used up.
      summary.usage = UsageCardContent::make(usedUp ? resets : std::nullopt, status, locale);
      summary.rows = {store == "dodo"         ? Row::resumeDodo
                      : store == "play_store" ? Row::manageOnGooglePlay
                                              : Row::turnRenewalBackOn};
      break;
    }
    case RenewalKind::renews: {
      if (renewalDate) summary.card.subtitle = "Renews " + longDate(*renewalDate, locale);
      summary.usage = UsageCardContent::make(usedUp ? resets : renews, status, locale);
      // With two billing stores the page lists one manage row for each and leaves the upgrade
      // unset. This check sits in the renewing case alone, so failed or ending subscriptions keep
      // their own rows.
      if (auto warning = twoSubscriptionsWarning(status)) {
        summary.notice = Notice{warning->title, warning->body, std::nullopt, std::nullopt};
        for (const auto& s : billingStores(status)) summary.rows.push_back(manageRowFor(s));
      } else {
        summary.rows = {manageRow};
        summary.upgrade = offer;
      }
      break;
    }
  }
  return summary;
}

std::string MacPlanSummary::offlineLine(Date lastRefreshed, const FormatLocale& locale) {
  // distantPast marks a page that has not been refreshed, so there is no time to print.
  if (lastRefreshed == distantPast) return "Offline";
  return "Offline \u00b7 last updated " + presentation::hourMinuteText(lastRefreshed, locale);
}

// A loaded state must carry a status, because it is dereferenced unchecked. The summary is built
// even after a failed refresh, with the offline time beside it.
MacPlanBillingState planBillingState(const BillingModel::Load& load, bool refreshFailed,
                                     const std::optional<Date>& lastRefreshed, const FormatLocale& locale) {
  switch (load.kind) {
    case BillingModel::Load::Kind::loading: return {MacPlanBillingState::Kind::loading, std::nullopt, std::nullopt};
    case BillingModel::Load::Kind::failed: return {MacPlanBillingState::Kind::failed, std::nullopt, std::nullopt};
    case BillingModel::Load::Kind::loaded: break;
  }
  std::optional<Date> offline;
  // A missing refresh time becomes distantPast, which still marks the page offline and makes
  // offlineLine leave out the time.
  if (refreshFailed) offline = lastRefreshed.value_or(distantPast);
  return {MacPlanBillingState::Kind::loaded, MacPlanSummary::make(*load.status, locale), offline};
}

// ---- the activity panel ----

std::string usagePauseMessage(const BillingStatus* status, const FormatLocale& locale) {
  static const std::string saved = "Your task is saved.";
  if (!status || !status->hasActiveMode()) return saved;
  bool renewsWord;
  // The catalogue decides the word when it knows the plan: a default plan "Resets", another
  // "Renews". The product ID is consulted just for a plan the catalogue lacks.
  if (const auto* plan = status->cataloguePlan(status->plan)) renewsWord = !plan->isDefault;
  else renewsWord = status->productID.has_value();
  const std::optional<Date> periodEnd = status->usage ? status->usage->periodEnd : std::nullopt;
  // The preferred date follows the word: renewsAt for "Renews", the usage period's end for
  // "Resets". Each falls back on the other, and with neither the message stops after the saved
  // note.
  const std::optional<Date> date = renewsWord ? (status->renewsAt ? status->renewsAt : periodEnd)
                                              : (periodEnd ? periodEnd : status->renewsAt);
  if (!date) return saved;
  return saved + " " + (renewsWord ? "Renews" : "Resets") + " " + shortDate(*date, locale) + ".";
}

}  // namespace billing
