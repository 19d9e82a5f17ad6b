/*
 * Carries a plan purchase or switch from the chosen offer to the sheet that reports its outcome. A
 * request marks the model busy and runs as a coroutine holding the generation current when it was
 * sent; on return that number is compared again, so a late answer only clears the busy flag.
 * Accepted checkouts and upgrades start a single poll, which asks the checkout service and the
 * billing model in turn until the plan shows, the session fails or expires, or time runs out.
 * Sheet, busy flag and generations are shared by all these coroutines without a lock, so
 * everything must run on one thread.
 */
#include "billing/checkout_model.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace billing {

namespace asio = boost::asio;
using Kind = DodoCheckoutFailure::Kind;

// ---- refusals and log codes ----

MacCheckoutRefusal refusalFor(const std::optional<DodoCheckoutFailure>& error) {
  if (!error) return MacCheckoutRefusal::unavailable;
  switch (error->kind) {
    // The store decides the wording: "app_store" gives alreadyOnApple, while any other store gives
    // alreadySubscribed.
    case Kind::alreadySubscribed:
      return error->store == "app_store" ? MacCheckoutRefusal::alreadyOnApple : MacCheckoutRefusal::alreadySubscribed;
    case Kind::alreadyOnPlan: return MacCheckoutRefusal::alreadySubscribed;
    case Kind::emailRequired: return MacCheckoutRefusal::signInAgain;
    case Kind::purchasesUnavailable: return MacCheckoutRefusal::purchasesUnavailable;
    case Kind::accountReview: return MacCheckoutRefusal::accountReview;
    case Kind::tooManyRequests: return MacCheckoutRefusal::tooManyAttempts;
    case Kind::notFound:
    case Kind::unavailable:
    case Kind::signedOut:
    case Kind::offline: return MacCheckoutRefusal::unavailable;
  }
  return MacCheckoutRefusal::unavailable;
}

std::string logCode(const std::optional<DodoCheckoutFailure>& error) {
  if (!error) return "unknown";
  switch (error->kind) {
    case Kind::alreadySubscribed: return "already_subscribed";
    // These two kinds carry their own code, which can tell one cause from another, such as
    // "unknown_product"; the other kinds log a fixed word.
    case Kind::notFound:
    case Kind::unavailable: return error->code;
    case Kind::signedOut: return "signed_out";
    case Kind::offline: return "offline";
    case Kind::alreadyOnPlan: return "already_on_plan";
    case Kind::emailRequired: return "email_required";
    case Kind::purchasesUnavailable: return "purchases_unavailable";
    case Kind::accountReview: return "account_review";
    case Kind::tooManyRequests: return "too_many_requests";
  }
  return "unknown";
}

// ---- the model ----

namespace {

// None when the request failed with an error of another kind than a
// checkout failure (it threw).
template <typename T>
asio::awaitable<std::optional<CheckoutResult<T>>> guarded(asio::awaitable<CheckoutResult<T>> request) {
  // Turns a throw into an empty optional, leaving callers three outcomes: empty (threw), a
  // failure, or a value. Without it an exception would leave the coroutine before the busy flag is
  // cleared, and later requests would be turned away.
  try {
    co_return co_await std::move(request);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// None both for success and for a request that threw, so it can't serve as a success test; callers
// pass that separately as `answer && *answer`.
template <typename T>
std::optional<DodoCheckoutFailure> failureOf(const std::optional<CheckoutResult<T>>& answer) {
  if (answer && !*answer) return answer->error();
  return std::nullopt;
}

}  // namespace

std::shared_ptr<MacCheckoutModel> MacCheckoutModel::make(Dependencies deps) {
  // The constructor is private, which rules out std::make_shared. The model must live in a
  // shared_ptr because its coroutines and retry closures use shared_from_this and weak_from_this.
  return std::shared_ptr<MacCheckoutModel>(new MacCheckoutModel(std::move(deps)));
}

MacCheckoutModel::MacCheckoutModel(Dependencies deps)
    : executor_(std::move(deps.executor)),
      timers_(deps.timers),
      service_(std::move(deps.service)),
      billing_(std::move(deps.billing)),
      open_(std::move(deps.open)),
      log_(platform::makeLogger("billing")) {}

MacCheckoutModel::~MacCheckoutModel() { poll_.cancel(); }

void MacCheckoutModel::setSheet(std::optional<Sheet> sheet) {
  // The announcement comes before the assignment, as in setBusy, so keep this order when adding
  // published state.
  willChange_.announce();
  sheet_ = std::move(sheet);
}

void MacCheckoutModel::setBusy(bool busy) {
  willChange_.announce();
  busy_ = busy;
}

// True for the sheets a running poll may replace. pollOnce checks it before showing an outcome, so
// a sheet opened meanwhile, or none at all, is left alone.
bool MacCheckoutModel::isWaiting() const {
  if (!sheet_) return false;
  auto k = sheet_->kind;
  return k == Sheet::Kind::finishInBrowser || k == Sheet::Kind::confirming || k == Sheet::Kind::stillConfirming;
}

bool MacCheckoutModel::canUpgrade(const BillingStatus* status) const {
  if (!status || purchasesRefused_ || !service_) return false;
  return upgradeOffer(*status).has_value();
}

void MacCheckoutModel::startUpgrade(const BillingStatus* status) {
  if (!status) return;
  auto offer = upgradeOffer(*status);
  if (!offer || purchasesRefused_) return;
  // A switch that names its offer goes straight to confirmation; every other upgrade opens the
  // plan list, on "lite" if some Dodo offer has that plan and on "pro" otherwise.
  if (offer->action.kind == UpgradeAction::Kind::switchTo && offer->action.offer) {
    setSheet(Sheet::switchPlan(*offer->action.offer));
    return;
  }
  const bool liteOffered = std::ranges::any_of(status->dodoOffers, [](const auto& o) { return o.plan == "lite"; });
  setSheet(Sheet::plans(liteOffered ? "lite" : "pro"));
}

void MacCheckoutModel::startCheckout(const BillingStatus::DodoOffer& offer) {
  requestOffer(offer, &MacCheckoutModel::runCheckout);
}

void MacCheckoutModel::switchPlan(const BillingStatus::DodoOffer& offer) {
  requestOffer(offer, &MacCheckoutModel::runSwitch);
}

void MacCheckoutModel::requestOffer(const BillingStatus::DodoOffer& offer, OfferRequest request) {
  if (!service_ || busy_) return;
  // The closure is stored in the model itself, so a strong pointer here would form a cycle and
  // keep the model alive.
  lastAttempt_ = [weak = weak_from_this(), offer, request] {
    if (auto model = weak.lock()) model->requestOffer(offer, request);
  };
  // Set before the spawn, so a second click finds the model busy even if the coroutine has not
  // started.
  setBusy(true);
  platform::spawnTask(executor_, (this->*request)(offer, sheetGeneration_));
}

bool MacCheckoutModel::answerStands(std::uint64_t generation, bool succeeded,
                                    const std::optional<DodoCheckoutFailure>& failure) {
  // Staleness is tested before failure, so an outdated refusal shows nothing. For example, a
  // request sent at generation 4 returns after closeSheet() made it 5: the flag is cleared and the
  // answer dropped.
  if (generation != sheetGeneration_) {
    setBusy(false);
    return false;
  }
  if (!succeeded) {
    refuse(failure);
    setBusy(false);
    return false;
  }
  return true;
}

asio::awaitable<void> MacCheckoutModel::runCheckout(BillingStatus::DodoOffer offer, std::uint64_t generation) {
  // Keeps the model alive across the await, since the caller may drop its last reference
  // meanwhile.
  auto self = shared_from_this();
  auto answer = co_await guarded(service_->create(offer.productID));
  if (!answerStands(generation, answer && *answer, failureOf(answer))) co_return;
  const auto& session = *answer;
  if (session->reused) log_.info("billing-checkout create: the open checkout came back");
  checkout_ = *session;
  if (open_) open_(session->checkoutURL);
  setSheet(Sheet::of(Sheet::Kind::finishInBrowser));
  // The confirming clock stays unset while the user is in the browser; resumeAfterBrowser() starts
  // it.
  confirmingSince_.reset();
  startPoll(session->sessionID, offer.plan, offer.planName);
  setBusy(false);
}

asio::awaitable<void> MacCheckoutModel::runSwitch(BillingStatus::DodoOffer offer, std::uint64_t generation) {
  auto self = shared_from_this();
  auto answer = co_await guarded(service_->changePlan(offer.productID));
  if (!answerStands(generation, answer && *answer, failureOf(answer))) co_return;
  const auto& direction = *answer;
  // An upgrade has no checkout session, so its poll watches the billing status alone. Any other
  // direction closes the sheet and refreshes billing once, without polling.
  if (*direction == "upgrade") {
    setSheet(Sheet::of(Sheet::Kind::confirming));
    confirmingSince_ = now();
    startPoll(std::nullopt, offer.plan, offer.planName);
    setBusy(false);
    co_return;
  }
  setSheet(std::nullopt);
  if (billing_) co_await billing_->refresh();
  setBusy(false);
}

void MacCheckoutModel::openPortal() {
  if (!service_ || busy_) return;
  setBusy(true);
  platform::spawnTask(executor_, runPortal(accountGeneration_));
}

asio::awaitable<void> MacCheckoutModel::runPortal(std::uint64_t generation) {
  auto self = shared_from_this();
  auto answer = co_await guarded(service_->portal());
  // Compared with the account's generation, not the sheet's: closing a sheet doesn't stop the
  // portal from opening, but reset() does.
  if (generation != accountGeneration_) {
    setBusy(false);
    co_return;
  }
  if (answer && *answer) {
    if (open_) open_(**answer);
    setBusy(false);
    co_return;
  }
  log_.info("billing-checkout portal refused: %{public}.200s", logCode(failureOf(answer)));
  setSheet(Sheet::refused(MacCheckoutRefusal::unavailable));
  lastAttempt_ = [weak = weak_from_this()] {
    if (auto model = weak.lock()) model->openPortal();
  };
  setBusy(false);
}

void MacCheckoutModel::spawnBillingFollowUp(bool reload) {
  if (!billing_) return;
  auto billing = billing_;
  // The lambda captures nothing and takes the billing model as a parameter, because parameters are
  // kept in the coroutine frame while captures would die with the temporary lambda. The follow-up
  // doesn't hold the checkout model, so it can outlive it.
  platform::spawnTask(executor_, [](std::shared_ptr<BillingModel> b, bool again) -> asio::awaitable<void> {
    if (again) co_await b->reload();
    else co_await b->refresh();
  }(billing, reload));
}

void MacCheckoutModel::refuse(const std::optional<DodoCheckoutFailure>& error) {
  log_.info("billing-checkout refused: %{public}.200s", logCode(error));
  // The backend doesn't know the offered product, so the billing data is reloaded; the sheet still
  // shows the plain unavailable refusal.
  if (error && error->kind == Kind::notFound && error->code == "unknown_product") spawnBillingFollowUp(true);
  const auto refusal = refusalFor(error);
  if (refusal == MacCheckoutRefusal::alreadyOnApple || refusal == MacCheckoutRefusal::alreadySubscribed) {
    spawnBillingFollowUp(false);
  } else if (refusal == MacCheckoutRefusal::purchasesUnavailable) {
    willChange_.announce();
    // Stays set until reset(), and meanwhile canUpgrade() is false and startUpgrade() does
    // nothing.
    purchasesRefused_ = true;
  }
  setSheet(Sheet::refused(refusal));
}

void MacCheckoutModel::stopPoll() {
  poll_.cancel();
  poll_ = {};
}

void MacCheckoutModel::closeSheet() {
  if (sheet_ && sheet_->kind == Sheet::Kind::refused && sheet_->refusal == MacCheckoutRefusal::alreadySubscribed)
    spawnBillingFollowUp(true);
  // Makes answers still in flight stale; stopPoll() alone would not, as it ends only the poll. The
  // checkout and last attempt are kept, unlike in reset().
  ++sheetGeneration_;
  setSheet(std::nullopt);
  stopPoll();
}

void MacCheckoutModel::resumeAfterBrowser() {
  // Acts only on the browser sheet, so a repeated call can't restart the confirming clock.
  if (sheet_ != Sheet::of(Sheet::Kind::finishInBrowser)) return;
  setSheet(Sheet::of(Sheet::Kind::confirming));
  confirmingSince_ = now();
}

void MacCheckoutModel::reset() {
  ++sheetGeneration_;
  ++accountGeneration_;
  stopPoll();
  setSheet(std::nullopt);
  checkout_.reset();
  lastAttempt_ = nullptr;
  willChange_.announce();
  purchasesRefused_ = false;
}

void MacCheckoutModel::reopenCheckout() {
  if (checkout_ && open_) open_(checkout_->checkoutURL);
}

void MacCheckoutModel::tryAgain() {
  setSheet(std::nullopt);
  // Runs a copy, because the attempt goes through requestOffer(), which assigns lastAttempt_ and
  // would destroy the closure while it runs.
  if (auto attempt = lastAttempt_) attempt();
}

void MacCheckoutModel::startPoll(std::optional<std::string> sessionID, std::string plan, std::string planName) {
  stopPoll();
  poll_ = platform::spawnTask(executor_,
                              runPoll(weak_from_this(), now(), std::move(sessionID), std::move(plan), std::move(planName)));
}

// Static and given a weak pointer, so a poll doesn't keep its model alive; each pass locks it anew
// and ends if it is gone.
asio::awaitable<void> MacCheckoutModel::runPoll(std::weak_ptr<MacCheckoutModel> weak, Date start,
                                                std::optional<std::string> sessionID, std::string plan,
                                                std::string planName) {
  // Asio would otherwise throw at the next co_await after a cancel; with this off, the loop checks
  // for cancellation itself and returns quietly.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    if (co_await platform::isCancelled()) co_return;
    auto model = weak.lock();
    if (!model) co_return;
    // Counted from startPoll(), so time spent in the browser is included. With the default 600
    // seconds, a pass at exactly 600 still runs and a later one ends the poll, leaving the sheet
    // as it is.
    if (std::chrono::duration<double>(model->now() - start).count() > model->timing_.pollFor) co_return;
    if (co_await model->pollOnce(sessionID, plan, planName)) co_return;
    if (co_await platform::isCancelled()) co_return;
    const bool slow = model->sheet_ == Sheet::of(Sheet::Kind::stillConfirming);
    const auto wait = slow ? model->timing_.slowInterval : model->timing_.interval;
    // Taken before the model is released, since the wait needs the timers but not the model; they
    // must therefore outlive the poll.
    auto& timers = model->timers_;
    model.reset();  // the wait holds the model weakly
    co_await timers.sleepFor(wait);
  }
}

// One pass; true ends the poll. A status request that fails or throws is ignored, and the billing
// check still follows.
asio::awaitable<bool> MacCheckoutModel::pollOnce(const std::optional<std::string>& sessionID, const std::string& plan,
                                                 const std::string& planName) {
  if (sessionID && service_) {
    auto reply = co_await guarded(service_->status(*sessionID));
    const DodoCheckoutStatus* answer = reply && *reply ? &**reply : nullptr;
    if (answer && answer->state == DodoCheckoutState::failed) {
      if (isWaiting()) setSheet(Sheet::of(Sheet::Kind::failed));
      co_return true;
    }
    if (answer && answer->state == DodoCheckoutState::expired) {
      if (isWaiting()) setSheet(Sheet::of(Sheet::Kind::cancelled));
      co_return true;
    }
  }
  if (billing_) {
    // Closing the sheet ends the poll, not the billing refresh it started:
    // that refresh is the billing model's to finish.
    co_await asio::co_spawn(executor_, billing_->refresh(),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    const BillingStatus* status = billing_->status();
    // The purchase counts as done when billing reports the bought plan's identifier, whatever the
    // session state says.
    if (status && status->plan && *status->plan == plan) {
      if (isWaiting()) setSheet(Sheet::welcome(planName));
      co_return true;
    }
  }
  // With the default 60 seconds, confirming since 12:00:00 turns into stillConfirming on the first
  // pass at or after 12:01:00, and runPoll then waits 10 seconds between passes instead of 3.
  if (sheet_ == Sheet::of(Sheet::Kind::confirming) && confirmingSince_ &&
      std::chrono::duration<double>(now() - *confirmingSince_).count() >= timing_.stillConfirmingAfter)
    setSheet(Sheet::of(Sheet::Kind::stillConfirming));
  co_return false;
}

}  // namespace billing
