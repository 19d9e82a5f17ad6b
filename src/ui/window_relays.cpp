/*
 * Turns presses on the plan page into work on the host thread, and runs the review pairing's open
 * and close as coroutines. Three constant tables pair an action slot with the function that serves
 * it; setBillingActions walks them and fills each slot with a closure that posts to the host
 * executor. Models are held weakly and locked only when the posted work runs. The coroutines
 * report through `done`, even where the scene has no such step.
 */
#include "ui/window_relays.hpp"

#include "platform/clock.hpp"

namespace ui {

namespace {

// What the plan page asks for, and what the host thread does for it with
// the billing model, or with the checkout (while both live).
using BillingActions = PlanBillingState::Actions;
using Offer = billing::BillingStatus::DodoOffer;
// A captureless lambda converts to the plain function pointer `run`, which is what lets the table
// be constexpr. `run` takes the executor because these model calls yield tasks that must be
// spawned there.
struct BillingModelAction {
  std::function<void()> BillingActions::*action;
  void (*run)(platform::Executor host, billing::BillingModel& model);
};
constexpr BillingModelAction billingModelActions[] = {
    {&BillingActions::refreshIfNeeded,
     [](platform::Executor host, billing::BillingModel& m) {
       platform::spawnTask(host, m.refreshIfNeeded(platform::WallClock::now(), 60));
     }},
    {&BillingActions::reload, [](platform::Executor host, billing::BillingModel& m) { platform::spawnTask(host, m.reload()); }},
};
struct CheckoutAction {
  std::function<void()> BillingActions::*action;
  void (*run)(billing::MacCheckoutModel& checkout, billing::BillingModel& model);
};
constexpr CheckoutAction checkoutActions[] = {
    {&BillingActions::upgrade, [](billing::MacCheckoutModel& c, billing::BillingModel& m) { c.startUpgrade(m.status()); }},
    {&BillingActions::openPortal, [](billing::MacCheckoutModel& c, billing::BillingModel&) { c.openPortal(); }},
    {&BillingActions::closeSheet, [](billing::MacCheckoutModel& c, billing::BillingModel&) { c.closeSheet(); }},
    {&BillingActions::reopenCheckout, [](billing::MacCheckoutModel& c, billing::BillingModel&) { c.reopenCheckout(); }},
    {&BillingActions::tryAgain, [](billing::MacCheckoutModel& c, billing::BillingModel&) { c.tryAgain(); }},
};
struct OfferAction {
  std::function<void(Offer)> BillingActions::*action;
  void (*run)(billing::MacCheckoutModel& checkout, Offer offer);
};
constexpr OfferAction offerActions[] = {
    {&BillingActions::startCheckout, [](billing::MacCheckoutModel& c, Offer offer) { c.startCheckout(offer); }},
    {&BillingActions::switchPlan, [](billing::MacCheckoutModel& c, Offer offer) { c.switchPlan(offer); }},
};

}  // namespace

// Overwrites the slots named in the tables, and openURL. The stored closures hold weak pointers,
// so an action kept by the page does not keep a model alive.
void setBillingActions(PlanBillingState::Actions& actions, platform::Executor host,
                       std::weak_ptr<billing::BillingModel> model, std::weak_ptr<billing::MacCheckoutModel> checkout,
                       billing::UrlOpener open) {
  const auto onHost = [host](std::function<void()> action) { boost::asio::post(host, std::move(action)); };
  for (const auto& [action, run] : billingModelActions)
    actions.*action = [onHost, host, model, run] {
      // The lock is taken inside the posted work, not at the press, since the model may go in
      // between; the press then does nothing.
      onHost([host, model, run] {
        if (auto m = model.lock()) run(host, *m);
      });
    };
  for (const auto& [action, run] : checkoutActions)
    actions.*action = [onHost, checkout, model, run] {
      onHost([checkout, model, run] {
        // Both must still live, even for entries that ignore the model: closeSheet does nothing
        // once the billing model is gone.
        auto c = checkout.lock();
        auto m = model.lock();
        if (c && m) run(*c, *m);
      });
    };
  for (const auto& [action, run] : offerActions)
    actions.*action = [onHost, checkout, model, run](billing::BillingStatus::DodoOffer offer) {
      // The offer is copied into the posted work, so it stays the one pressed.
      onHost([checkout, model, run, offer] {
        auto c = checkout.lock();
        auto m = model.lock();
        if (c && m) run(*c, offer);
      });
    };
  actions.openURL = [onHost, open](std::string url) {
    // Without an opener the address is dropped; the opener's result is ignored.
    onHost([open, url] { if (open) (void)open(url); });
  };
}

boost::asio::awaitable<void> runReviewOpen(std::shared_ptr<ReviewRelay> relay, int days,
                                           std::function<void(bool)> done) {
  bool opened = false;
  // A scene without `open` skips the wait, and `done` hears false.
  if (relay->scene.open) {
    auto opening = relay->scene.open(days);
    // An awaitable can only be moved, so the named local has to be given up here.
    opened = co_await std::move(opening);
  }
  done(opened);
}

boost::asio::awaitable<void> runReviewClose(std::shared_ptr<ReviewRelay> relay, std::function<void()> done) {
  if (relay->scene.close) {
    auto closing = relay->scene.close();
    co_await std::move(closing);
  }
  done();
}

}  // namespace ui
