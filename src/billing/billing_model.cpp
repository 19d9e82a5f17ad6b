#include "billing/billing_model.hpp"

#include <boost/asio/this_coro.hpp>

#include <cmath>

#include "billing/json_read.hpp"
#include "protocol/bytes.hpp"
#include "security/crypto.hpp"

namespace billing {

namespace asio = boost::asio;
using json = nlohmann::json;

std::shared_ptr<BillingModel> BillingModel::make(Dependencies deps) {
  return std::shared_ptr<BillingModel>(new BillingModel(std::move(deps)));
}

BillingModel::BillingModel(Dependencies deps)
    : executor_(std::move(deps.executor)),
      timers_(deps.timers),
      statusSource_(std::move(deps.statusSource)),
      store_(std::move(deps.store)),
      memory_(deps.memory),
      activeOverride_(deps.activeOverride),
      activeBefore_(deps.activeOverride.value_or(false)) {}

BillingModel::~BillingModel() { setupPolling_.cancel(); }

double BillingModel::secondsSince(Date at) const { return std::chrono::duration<double>(now() - at).count(); }

bool BillingModel::isPaid() const {
  const BillingStatus* s = status();
  if (!s || !s->hasActiveMode()) return false;
  if (const auto* plan = s->cataloguePlan(s->plan)) return !plan->isDefault;
  return s->productID.has_value();
}

asio::awaitable<void> BillingModel::refreshIfNeeded(Date now, double maxAgeSeconds) {
  const bool fresh = !pendingPurchase_ && lastRefreshed_ &&
                     std::chrono::duration<double>(now - *lastRefreshed_).count() < maxAgeSeconds && status();
  if (!fresh) co_await refresh();
}

asio::awaitable<void> BillingModel::refresh() {
  auto self = shared_from_this();
  const auto generation = generation_;
  const Date start = now();
  auto outcome = co_await statusSource_->fetch();
  // A setAccount came in between: this answer may be another account's.
  if (generation != generation_) co_return;
  if (!outcome) {
    publish(refreshFailed_, true);
    if (!status()) publish(load_, Load::failed());
    co_return;
  }
  publish(refreshFailed_, false);
  lastRefreshed_ = now();
  readUsagePause(*outcome, start);
  publish(load_, Load::loaded(*outcome));
  settlePendingPurchase(*load_.status);
  const bool active = load_.status->hasActiveMode();
  publish(activeBefore_, activeOverride_.value_or(active));
  if (memory_ && accountKey_) {
    if (active) memory_->setString(activeBeforeKey, *accountKey_);
    else memory_->remove(activeBeforeKey);
  }
}

asio::awaitable<void> BillingModel::reload() {
  if (!signedIn_) co_return;
  auto self = shared_from_this();
  publish(load_, Load::loading());
  publish(refreshFailed_, false);
  co_await refresh();
}

asio::awaitable<void> BillingModel::setAccount(std::optional<std::string> accountID, bool reload) {
  auto self = shared_from_this();
  ++generation_;
  signedIn_ = accountID.has_value();
  accountKey_ = accountID ? std::optional(accountKey(*accountID)) : std::nullopt;
  if (!accountID && memory_) memory_->remove(activeBeforeKey);
  publish(activeBefore_, activeOverride_.value_or(accountKey_ && memory_ &&
                                                  memory_->string(activeBeforeKey) == accountKey_));
  publish(refreshFailed_, false);
  lastRefreshed_.reset();
  publish(load_, Load::loading());
  if (accountID) {
    publish(usagePause_, rememberedUsagePause());
  } else {
    if (memory_) memory_->remove(usagePauseKey);
    publish(usagePause_, std::optional<UsagePause>());
  }
  cancelSetupPoll();
  publish(pendingPurchase_, accountID ? rememberedPendingPurchase() : std::nullopt);
  updatePurchaseSetup();
  if (accountID && reload) co_await refresh();
  pollPurchaseSetup();
}

// ---- memory ----

std::string BillingModel::accountKey(std::string_view accountID) {
  auto digest = security::crypto::sha256(
      protocol::ByteView(reinterpret_cast<const std::uint8_t*>(accountID.data()), accountID.size()));
  return protocol::hexString(digest);
}

namespace {

std::optional<std::string> memoryText(platform::UserDefaults& memory, const char* key) {
  auto data = memory.data(key);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

bool writeMemoryText(platform::UserDefaults& memory, const char* key, const std::string& text) {
  return memory
      .setData(key, protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .has_value();
}

std::optional<json> parsedObject(std::string_view text) {
  auto parsed = json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<Date> timeOf(const json& o, const char* key) {
  auto* v = jsonread::member(o, key);
  if (!v || !v->is_number()) return std::nullopt;
  return platform::fromReferenceDate(v->get<double>());
}

json pauseJSON(const BillingModel::UsagePause& p) {
  json o{{"at", platform::secondsSinceReferenceDate(p.at)}, {"read", p.read}};
  if (p.plan) o["plan"] = *p.plan;
  if (p.productID) o["productID"] = *p.productID;
  if (p.remaining) o["remaining"] = *p.remaining;
  return o;
}

std::optional<BillingModel::UsagePause> pauseFrom(const json& o) {
  if (!o.is_object()) return std::nullopt;
  BillingModel::UsagePause p;
  auto at = timeOf(o, "at");
  auto read = jsonread::member(o, "read");
  if (!at || !read || !read->is_boolean()) return std::nullopt;
  p.at = *at;
  p.read = read->get<bool>();
  auto plan = jsonread::optionalText(o, "plan");
  auto product = jsonread::optionalText(o, "productID");
  auto remaining = jsonread::optionalInteger(o, "remaining");
  if (!plan || !product || !remaining) return std::nullopt;
  p.plan = *plan;
  p.productID = *product;
  p.remaining = *remaining;
  return p;
}

std::optional<BillingModel::PendingPurchase> purchaseFrom(const json& o) {
  if (!o.is_object()) return std::nullopt;
  auto product = jsonread::requiredText(o, "productID");
  auto planName = jsonread::optionalText(o, "planName");
  auto at = timeOf(o, "at");
  if (!product || !planName || !at) return std::nullopt;
  return BillingModel::PendingPurchase{*product, *planName, *at};
}

std::optional<std::string> dumped(const json& o) {
  try {
    return o.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string BillingModel::encodeKeptPause(const KeptPause& kept) {
  return dumped(json{{"account", kept.account}, {"pause", pauseJSON(kept.pause)}}).value_or("");
}

std::optional<BillingModel::KeptPause> BillingModel::decodeKeptPause(std::string_view text) {
  auto o = parsedObject(text);
  if (!o) return std::nullopt;
  auto account = jsonread::requiredText(*o, "account");
  auto* pause = jsonread::member(*o, "pause");
  if (!account || !pause) return std::nullopt;
  auto p = pauseFrom(*pause);
  if (!p) return std::nullopt;
  return KeptPause{*account, *p};
}

std::string BillingModel::encodePendingPurchases(const std::map<std::string, PendingPurchase>& purchases) {
  json o = json::object();
  for (const auto& [key, p] : purchases) {
    json entry{{"productID", p.productID}, {"at", platform::secondsSinceReferenceDate(p.at)}};
    if (p.planName) entry["planName"] = *p.planName;
    o[key] = entry;
  }
  return dumped(o).value_or("");
}

std::optional<std::map<std::string, BillingModel::PendingPurchase>> BillingModel::decodePendingPurchases(
    std::string_view text) {
  auto o = parsedObject(text);
  if (!o) return std::nullopt;
  std::map<std::string, PendingPurchase> out;
  for (const auto& [key, value] : o->items()) {
    auto p = purchaseFrom(value);
    if (!p) return std::nullopt;
    out.emplace(key, *p);
  }
  return out;
}

std::optional<BillingModel::UsagePause> BillingModel::rememberedUsagePause() const {
  if (!memory_ || !accountKey_) return std::nullopt;
  auto text = memoryText(*memory_, usagePauseKey);
  if (!text) return std::nullopt;
  auto kept = decodeKeptPause(*text);
  if (!kept || kept->account != *accountKey_) return std::nullopt;
  return kept->pause;
}

void BillingModel::rememberUsagePause() {
  if (!memory_) return;
  if (accountKey_ && usagePause_) {
    auto text = encodeKeptPause({*accountKey_, *usagePause_});
    if (!text.empty() && writeMemoryText(*memory_, usagePauseKey, text)) return;
  }
  memory_->remove(usagePauseKey);
}

std::map<std::string, BillingModel::PendingPurchase> BillingModel::rememberedPendingPurchases() const {
  if (!memory_) return {};
  auto text = memoryText(*memory_, pendingPurchasesKey);
  if (!text) return {};
  auto purchases = decodePendingPurchases(*text);
  if (!purchases) return {};
  std::erase_if(*purchases, [&](const auto& entry) { return secondsSince(entry.second.at) >= setupTiming_.expiry; });
  return std::move(*purchases);
}

std::optional<BillingModel::PendingPurchase> BillingModel::rememberedPendingPurchase() const {
  if (!accountKey_) return std::nullopt;
  auto purchases = rememberedPendingPurchases();
  auto it = purchases.find(*accountKey_);
  if (it == purchases.end()) return std::nullopt;
  return it->second;
}

void BillingModel::rememberPendingPurchases() {
  if (!memory_ || !accountKey_) return;
  auto purchases = rememberedPendingPurchases();
  if (pendingPurchase_) purchases[*accountKey_] = *pendingPurchase_;
  else purchases.erase(*accountKey_);
  if (purchases.empty()) {
    memory_->remove(pendingPurchasesKey);
    return;
  }
  auto text = encodePendingPurchases(purchases);
  if (!text.empty()) writeMemoryText(*memory_, pendingPurchasesKey, text);
}

void BillingModel::readUsagePause(const BillingStatus& status, Date refreshStart) {
  if (!usagePause_ || usagePause_->read || refreshStart < usagePause_->at) return;
  UsagePause pause = *usagePause_;
  pause.plan = status.plan;
  pause.productID = status.productID;
  pause.remaining = status.credits ? std::optional(status.credits->remaining) : std::nullopt;
  pause.read = true;
  publish(usagePause_, std::optional(pause));
  rememberUsagePause();
}

// ---- purchase follow-up ----

void BillingModel::cancelSetupPoll() {
  setupPolling_.cancel();
  setupPolling_ = {};
  polledPurchase_.reset();
}

void BillingModel::settlePendingPurchase(const BillingStatus& status) {
  if (!pendingPurchase_) return;
  const auto& pending = *pendingPurchase_;
  const bool confirmed = status.productID && *status.productID == pending.productID;
  const bool paidOnApple = status.grant && status.grant->paidSubscriptionActive &&
                           std::ranges::find(status.grant->paidStores, "app_store") != status.grant->paidStores.end();
  const bool expired = secondsSince(pending.at) >= setupTiming_.expiry;
  if (confirmed || paidOnApple || expired) {
    cancelSetupPoll();
    publish(pendingPurchase_, std::optional<PendingPurchase>());
    rememberPendingPurchases();
  }
  updatePurchaseSetup();
}

void BillingModel::updatePurchaseSetup() {
  std::optional<PurchaseSetup> next;
  if (pendingPurchase_) {
    const auto kind = secondsSince(pendingPurchase_->at) < setupTiming_.window ? PurchaseSetup::Kind::paymentReceived
                                                                               : PurchaseSetup::Kind::stillSettingUp;
    next = PurchaseSetup{kind, pendingPurchase_->planName};
  }
  if (next != purchaseSetup_) publish(purchaseSetup_, next);
}

void BillingModel::pollPurchaseSetup() {
  if (!pendingPurchase_) return;
  if (secondsSince(pendingPurchase_->at) >= setupTiming_.window) {
    updatePurchaseSetup();
    return;
  }
  if (polledPurchase_ == pendingPurchase_ && setupPolling_) return;
  setupPolling_.cancel();
  polledPurchase_ = pendingPurchase_;
  setupPolling_ = platform::spawnTask(executor_, runSetupPoll(weak_from_this(), *pendingPurchase_));
}

asio::awaitable<void> BillingModel::runSetupPoll(std::weak_ptr<BillingModel> weak, PendingPurchase purchase) {
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    auto model = weak.lock();
    if (!model) co_return;
    const double remaining = model->setupTiming_.window - model->secondsSince(purchase.at);
    if (remaining <= 0) {
      if (co_await platform::isCancelled()) co_return;
      model->updatePurchaseSetup();
      if (model->polledPurchase_ == purchase) {
        model->setupPolling_ = {};
        model->polledPurchase_.reset();
      }
      co_return;
    }
    const auto left = std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(remaining * 1000)));
    const auto wait = std::min<std::chrono::nanoseconds>(left, model->setupTiming_.poll);
    auto& timers = model->timers_;
    model.reset();  // the wait holds the model weakly
    co_await timers.sleepFor(wait);
    model = weak.lock();
    if (!model || co_await platform::isCancelled() || model->pendingPurchase_ != purchase) co_return;
    co_await model->refresh();
    if (co_await platform::isCancelled() || model->pendingPurchase_ != purchase) co_return;
  }
}

}  // namespace billing
