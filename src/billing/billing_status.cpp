/*
 * Decodes the billing-status JSON into a BillingStatus and answers questions about the result.
 * decodeBillingStatus parses the text and passes it to decodeStatus, which uses a separate decoder
 * for each kind of nested object. Strict members pass their error up through BILLING_READ and
 * reject the whole status, while lenient ones are just left empty. How much a nested failure costs
 * therefore depends on how decodeStatus reads that member. The query methods use the decoded
 * fields alone and read no clock.
 */
#include "billing/billing_status.hpp"

#include <algorithm>

#include "billing/json_read.hpp"

namespace billing {

using namespace jsonread;

// The order of the tests sets the priority: app_store wins over play_store wherever they stand in
// the list. A list of only "dodo" gives none, while "dodo" beside an unknown store gives appStore.
std::optional<BillingStatus::Grant::PaidStore> BillingStatus::Grant::paidStore() const {
  if (!paidSubscriptionActive) return std::nullopt;
  auto has = [&](std::string_view store) { return std::ranges::find(paidStores, store) != paidStores.end(); };
  if (has("app_store")) return PaidStore::appStore;
  if (has("play_store")) return PaidStore::googlePlay;
  // Must come before the all_of test, which is true for an empty range and would return none.
  // decodePaidStores also gives an empty list for malformed input, so that case ends here as well.
  if (paidStores.empty()) return PaidStore::appStore;
  if (std::ranges::all_of(paidStores, [](const std::string& s) { return s == "dodo"; })) return std::nullopt;
  return PaidStore::appStore;
}

// Without both a product and a subscription there is nothing to report, and the default Renewal is
// returned.
BillingStatus::Renewal BillingStatus::renewal() const {
  if (!productID || !subscription) return {};
  // Tested before willRenew, so a subscription that has a payment problem and will not renew is
  // reported as paymentFailed. Its date is the subscription's own expiry, or paidUntil when that
  // is absent.
  if (subscription->billingIssue)
    return {Renewal::Kind::paymentFailed, std::nullopt, subscription->expiresAt ? subscription->expiresAt : paidUntil,
            subscription->graceUntil};
  if (!subscription->willRenew) return {Renewal::Kind::ends, paidUntil, std::nullopt, std::nullopt};
  return {};
}

// A complimentary grant hides the store even when a subscription names one. With a product but no
// named store, the answer falls back to "app_store".
std::optional<std::string> BillingStatus::currentStore() const {
  if (!productID) return std::nullopt;
  if (grant && grant->kind == "complimentary") return std::nullopt;
  if (subscription && subscription->store) return subscription->store;
  return "app_store";
}

// The result points into plans, so it is valid only while this status exists and its plans are not
// changed. If two plans share an id, the first one wins.
const BillingStatus::Plan* BillingStatus::cataloguePlan(const std::optional<std::string>& id) const {
  if (!id) return nullptr;
  auto it = std::ranges::find_if(plans, [&](const Plan& p) { return p.id == *id; });
  return it == plans.end() ? nullptr : &*it;
}

// Only a known plan with the exact interval "7 days" is not monthly. A missing plan, an id outside
// the catalogue and any other interval all count as monthly.
bool BillingStatus::grantsMonthly() const {
  const Plan* current = cataloguePlan(plan);
  return !(current && current->grantInterval == "7 days");
}

// Exact match on two words, so "off", empty text and an unfamiliar mode are all inactive.
bool BillingStatus::hasActiveMode() const { return mode == "shadow" || mode == "enforce"; }

BillingStatus emptyStatus(std::string mode) {
  BillingStatus status;
  status.mode = std::move(mode);
  return status;
}

namespace {

// A left-out will_renew counts as true, so renewal() does not report an ending the backend never
// stated. The flags and dates are strict, and since decodeStatus reads this object strictly, a bad
// one rejects the whole status; store and manage are merely left empty.
Read<BillingStatus::Subscription> decodeSubscription(const json& o) {
  if (!o.is_object()) return bad("subscription");
  BillingStatus::Subscription s;
  BILLING_READ(s.willRenew, flagOr(o, "will_renew", true));
  BILLING_READ(s.billingIssue, flagOr(o, "billing_issue", false));
  BILLING_READ(s.expiresAt, optionalDate(o, "expires_at"));
  BILLING_READ(s.graceUntil, optionalDate(o, "grace_until"));
  s.store = lenientText(o, "store");
  s.manage = lenientText(o, "manage");
  return s;
}

Read<BillingStatus::StoreSubscription> decodeStoreSubscription(const json& o) {
  if (!o.is_object()) return bad("subscriptions");
  BillingStatus::StoreSubscription s;
  // The one member an entry must have. An entry without it fails, which empties the subscriptions
  // list but leaves the rest of the status intact.
  BILLING_READ(s.store, requiredText(o, "store"));
  BILLING_READ(s.plan, optionalText(o, "plan"));
  BILLING_READ(s.planName, optionalText(o, "plan_name"));
  BILLING_READ(s.period, optionalText(o, "period"));
  BILLING_READ(s.willRenew, flagOr(o, "will_renew", true));
  BILLING_READ(s.expiresAt, optionalDate(o, "expires_at"));
  return s;
}

Read<BillingStatus::Ended> decodeEnded(const json& o) {
  if (!o.is_object()) return bad("ended");
  BillingStatus::Ended e;
  BILLING_READ(e.planName, requiredText(o, "plan_name"));
  // Read into a temporary because the field itself is not optional. A missing date is then made an
  // error, which costs only the ended member, as decodeStatus reads that leniently.
  std::optional<Date> endedAt;
  BILLING_READ(endedAt, optionalDate(o, "ended_at"));
  if (!endedAt) return bad("date");
  e.endedAt = *endedAt;
  return e;
}

// Malformed input gives an empty list, not a partial one: [{"store":"dodo"},7] yields nothing. An
// entry that simply has no store is skipped, so [{"store":"dodo"},{}] yields just "dodo". The
// difference matters to paidStore, which answers appStore for an empty list and none for "dodo"
// alone.
std::vector<std::string> decodePaidStores(const json& o) {
  auto* list = member(o, "paid_subscriptions");
  if (!list || !list->is_array()) return {};
  std::vector<std::string> stores;
  for (const auto& entry : *list) {
    if (!entry.is_object()) return {};
    auto store = optionalText(entry, "store");
    if (!store) return {};
    // Two layers: the check above was for a failed read, this one is for a store that is absent.
    if (*store) stores.push_back(**store);
  }
  return stores;
}

Read<BillingStatus::Grant> decodeGrant(const json& o) {
  if (!o.is_object()) return bad("grant");
  BillingStatus::Grant g;
  // Required because currentStore compares it. When a grant fails to decode it is dropped, and
  // currentStore then answers as if there were no grant.
  BILLING_READ(g.kind, requiredText(o, "kind"));
  BILLING_READ(g.plan, optionalText(o, "plan"));
  BILLING_READ(g.planName, optionalText(o, "plan_name"));
  BILLING_READ(g.startsAt, optionalDate(o, "starts_at"));
  BILLING_READ(g.expiresAt, optionalDate(o, "expires_at"));
  BILLING_READ(g.permanent, flagOr(o, "permanent", false));
  BILLING_READ(g.paidSubscriptionActive, flagOr(o, "paid_subscription_active", false));
  g.paidStores = decodePaidStores(o);
  return g;
}

Read<BillingStatus::Usage> decodeUsage(const json& o) {
  using State = BillingStatus::Usage::State;
  if (!o.is_object()) return bad("usage");
  BillingStatus::Usage u;
  BILLING_READ(u.percentUsed, optionalInteger(o, "percent_used"));
  BILLING_READ(u.percentRemaining, optionalInteger(o, "percent_remaining"));
  BILLING_READ(u.periodStart, optionalDate(o, "period_start"));
  BILLING_READ(u.periodEnd, optionalDate(o, "period_end"));
  std::optional<std::string> state;
  BILLING_READ(state, optionalText(o, "state"));
  // An absent or unknown state matches nothing and leaves the default set in the struct, so a new
  // word from the backend does not fail the usage.
  if (state == "nearing") u.state = State::nearing;
  else if (state == "extra") u.state = State::extra;
  else if (state == "exhausted") u.state = State::exhausted;
  BILLING_READ(u.nearingAt, integerOr(o, "nearing_at", 80));
  BILLING_READ(u.hasExtra, flagOr(o, "has_extra", false));
  BILLING_READ(u.extraPercent, optionalInteger(o, "extra_percent"));
  // An object here counts as a bonus even when its end date is missing or unreadable; the bonus
  // then has no end. Any other type is ignored.
  if (auto* bonus = member(o, "bonus"); bonus && bonus->is_object()) {
    auto until = optionalDate(*bonus, "until");
    u.bonus = BillingStatus::Usage::Bonus{until ? *until : std::nullopt};
  }
  return u;
}

// Missing amounts count as 0, but an amount that integerOr refuses fails the object, and with it
// the whole status, because credits are read strictly.
Read<BillingStatus::Credits> decodeCredits(const json& o) {
  if (!o.is_object()) return bad("credits");
  BillingStatus::Credits c;
  BILLING_READ(c.remaining, integerOr(o, "remaining", 0));
  BILLING_READ(c.includedGranted, integerOr(o, "included_granted", 0));
  BILLING_READ(c.includedRemaining, integerOr(o, "included_remaining", 0));
  BILLING_READ(c.purchasedRemaining, integerOr(o, "purchased_remaining", 0));
  BILLING_READ(c.promotionalRemaining, integerOr(o, "promotional_remaining", 0));
  BILLING_READ(c.overdraft, integerOr(o, "overdraft", 0));
  BILLING_READ(c.usedThisPeriod, integerOr(o, "used_this_period", 0));
  return c;
}

Read<BillingStatus::Product> decodeProduct(const json& o) {
  if (!o.is_object()) return bad("products");
  BillingStatus::Product p;
  BILLING_READ(p.productID, requiredText(o, "product_id"));
  BILLING_READ(p.billingPeriod, requiredText(o, "billing_period"));
  return p;
}

// All or nothing: the first entry that fails ends the read with its error, and entries already
// decoded are discarded. The key serves only to name the member when it is not an array.
template <typename T, typename Decode>
Read<std::vector<T>> decodeList(const json& list, const char* key, Decode decode) {
  if (!list.is_array()) return bad(key);
  std::vector<T> out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    auto item = decode(entry);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// One broken plan fails the plans list and thereby the whole status, so a new required member here
// would make answers that lack it unreadable.
Read<BillingStatus::Plan> decodePlan(const json& o) {
  if (!o.is_object()) return bad("plans");
  BillingStatus::Plan p;
  BILLING_READ(p.id, requiredText(o, "id"));
  BILLING_READ(p.name, requiredText(o, "name"));
  BILLING_READ(p.rank, requiredInteger(o, "rank"));
  BILLING_READ(p.isDefault, requiredFlag(o, "default"));
  BILLING_READ(p.includedCredits, requiredInteger(o, "included_credits"));
  BILLING_READ(p.grantInterval, requiredText(o, "grant_interval"));
  BILLING_READ(p.concurrentTasks, requiredInteger(o, "concurrent_tasks"));
  BILLING_READ(p.taskBudgetMaxCredits, requiredInteger(o, "task_budget_max_credits"));
  BILLING_READ(p.eligibleModelCount, requiredInteger(o, "eligible_model_count"));
  BILLING_READ(p.topupEligible, requiredFlag(o, "topup_eligible"));
  auto* products = member(o, "products");
  // The member must be present, though an empty array is accepted.
  if (!products) return bad("products");
  BILLING_READ(p.products, decodeList<BillingStatus::Product>(*products, "products", decodeProduct));
  // Optional, so a plan that does not say whether it is offered stays distinct from one that says
  // false.
  BILLING_READ(p.offered, optionalFlag(o, "offered"));
  return p;
}

Read<BillingStatus::TopUp> decodeTopUp(const json& o) {
  if (!o.is_object()) return bad("topups");
  BillingStatus::TopUp t;
  BILLING_READ(t.productID, requiredText(o, "product_id"));
  BILLING_READ(t.credits, requiredInteger(o, "credits"));
  return t;
}

Read<BillingStatus::Entitlements> decodeEntitlements(const json& o) {
  if (!o.is_object()) return bad("entitlements");
  BillingStatus::Entitlements e;
  BILLING_READ(e.includedCredits, requiredInteger(o, "included_credits"));
  BILLING_READ(e.concurrentTasks, requiredInteger(o, "concurrent_tasks"));
  BILLING_READ(e.taskBudgetStepCredits, requiredInteger(o, "task_budget_step_credits"));
  BILLING_READ(e.taskBudgetMaxCredits, requiredInteger(o, "task_budget_max_credits"));
  BILLING_READ(e.topupEligible, requiredFlag(o, "topup_eligible"));
  return e;
}

// Everything but savings is required. A broken offer empties the list of offers, not the status.
Read<BillingStatus::DodoOffer> decodeOffer(const json& o) {
  if (!o.is_object()) return bad("dodo_offers");
  BillingStatus::DodoOffer d;
  BILLING_READ(d.productID, requiredText(o, "product_id"));
  BILLING_READ(d.plan, requiredText(o, "plan"));
  BILLING_READ(d.planName, requiredText(o, "plan_name"));
  BILLING_READ(d.period, requiredText(o, "period"));
  auto* price = member(o, "price");
  // Checked first because the three reads below dereference the pointer.
  if (!price || !price->is_object()) return bad("price");
  BILLING_READ(d.price.amountMinor, requiredInteger(*price, "amount_minor"));
  BILLING_READ(d.price.currency, requiredText(*price, "currency"));
  BILLING_READ(d.price.display, requiredText(*price, "display"));
  BILLING_READ(d.savings, optionalText(o, "savings"));
  return d;
}

// Absent when the member is missing or null, or when it does not decode.
template <typename T, typename Decode>
std::optional<T> lenientObject(const json& o, const char* key, Decode decode) {
  // The decoder's error is discarded, so callers cannot tell a broken member from an absent one.
  auto* v = member(o, key);
  if (!v) return std::nullopt;
  auto decoded = decode(*v);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Fails when the member is present and does not decode.
template <typename T, typename Decode>
Read<std::optional<T>> strictObject(const json& o, const char* key, Decode decode) {
  // Absence is a success that holds an empty optional. For subscription, null therefore gives
  // none, while 5 is an error.
  auto* v = member(o, key);
  if (!v) return std::optional<T>();
  auto decoded = decode(*v);
  if (!decoded) return std::unexpected(decoded.error());
  return std::optional<T>(std::move(*decoded));
}

// mode is the only member that must be present: {"mode":"off"} decodes, with the rest left at
// defaults. The first strict member that fails decides the error.
Read<BillingStatus> decodeStatus(const json& o) {
  if (!o.is_object()) return std::unexpected(std::string("not an object"));
  BillingStatus s;
  BILLING_READ(s.mode, requiredText(o, "mode"));
  BILLING_READ(s.plan, optionalText(o, "plan"));
  BILLING_READ(s.planName, optionalText(o, "plan_name"));
  BILLING_READ(s.productID, optionalText(o, "product_id"));
  BILLING_READ(s.renewsAt, optionalDate(o, "renews_at"));
  BILLING_READ(s.paidUntil, optionalDate(o, "paid_until"));
  BILLING_READ(s.accountFlagged, flagOr(o, "account_flagged", false));
  // These flags get no default, so "not stated" stays apart from false. overlap further down is
  // different and turns a missing value into false.
  s.sandboxPurchases = lenientFlag(o, "sandbox_purchases");
  s.purchasesAvailable = lenientFlag(o, "purchases_available");
  BILLING_READ(s.subscription, strictObject<BillingStatus::Subscription>(o, "subscription", decodeSubscription));
  s.ended = lenientObject<BillingStatus::Ended>(o, "ended", decodeEnded);
  s.grant = lenientObject<BillingStatus::Grant>(o, "grant", decodeGrant);
  BILLING_READ(s.credits, strictObject<BillingStatus::Credits>(o, "credits", decodeCredits));
  s.usage = lenientObject<BillingStatus::Usage>(o, "usage", decodeUsage);
  // BILLING_READ is the unbraced body of this if, so the macro has to stay a single statement;
  // otherwise its later parts would run with a null pointer.
  if (auto* plans = member(o, "plans"))
    BILLING_READ(s.plans, decodeList<BillingStatus::Plan>(*plans, "plans", decodePlan));
  if (auto* topups = member(o, "topups"))
    BILLING_READ(s.topups, decodeList<BillingStatus::TopUp>(*topups, "topups", decodeTopUp));
  BILLING_READ(s.entitlements, strictObject<BillingStatus::Entitlements>(o, "entitlements", decodeEntitlements));
  // Read without BILLING_READ so that an error stops here. With one bad entry among three the list
  // stays empty, and decoding goes on.
  if (auto* list = member(o, "subscriptions")) {
    auto read = decodeList<BillingStatus::StoreSubscription>(*list, "subscriptions", decodeStoreSubscription);
    if (read) s.subscriptions = std::move(*read);
  }
  s.overlap = lenientFlag(o, "overlap").value_or(false);
  s.dodoPurchasesAvailable = lenientFlag(o, "dodo_purchases_available");
  // Handled like subscriptions: a bad offer must not cost the account its plan and credits.
  if (auto* list = member(o, "dodo_offers")) {
    auto read = decodeList<BillingStatus::DodoOffer>(*list, "dodo_offers", decodeOffer);
    if (read) s.dodoOffers = std::move(*read);
  }
  return s;
}

}  // namespace

// Parsing runs with exceptions off, so bad text comes back as a discarded value. Empty text gives
// "not JSON", while a bare 7 parses and then fails in decodeStatus as "not an object".
std::expected<BillingStatus, std::string> decodeBillingStatus(std::string_view body) {
  auto parsed = json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(std::string("not JSON"));
  return decodeStatus(parsed);
}

const std::string& googlePlaySubscriptionsURL() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::string url = "https://play.google.com/store/account/subscriptions";
  return url;
}

}  // namespace billing
