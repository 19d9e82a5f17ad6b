// The checkout model on virtual time: upgrade sheets, the browser checkout
// and its confirmation poll, plan switches, refusals with their log lines
// and follow-ups, the portal, and answers that come back too late.
#include <gtest/gtest.h>

#include "billing/checkout_model.hpp"
#include "billing_doubles.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using namespace billingtest;
using billing::DodoCheckoutFailure;
using billing::DodoCheckoutState;
using billing::MacCheckoutModel;
using billing::MacCheckoutRefusal;
using FailureKind = DodoCheckoutFailure::Kind;
using Sheet = MacCheckoutModel::Sheet;
using SheetKind = Sheet::Kind;

// The address ends in the session ID, so a test can tell from the opened URL which session it came
// from.
billing::DodoCheckoutSession session(std::string id = "cs_1", bool reused = false) {
  return {id, "https://pay.example.test/checkout/" + id, std::nullopt, reused};
}

// The store is compared exactly: "app_store" is the Apple refusal, "App_Store" falls back to the
// general one. A not-found or unavailable failure logs the backend's own code, the other kinds log
// a fixed one. An empty error stands for an exception that is no checkout failure and is logged as
// "unknown".
TEST(CheckoutRefusals, MappingAndLogCodes) {
  struct Case {
    std::optional<DodoCheckoutFailure> error;
    MacCheckoutRefusal refusal;
    std::string code;
  } cases[] = {
      {DodoCheckoutFailure::alreadySubscribed("app_store"), MacCheckoutRefusal::alreadyOnApple, "already_subscribed"},
      {DodoCheckoutFailure::alreadySubscribed("App_Store"), MacCheckoutRefusal::alreadySubscribed, "already_subscribed"},
      {DodoCheckoutFailure::alreadySubscribed(std::nullopt), MacCheckoutRefusal::alreadySubscribed,
       "already_subscribed"},
      {DodoCheckoutFailure::notFound("unknown_product"), MacCheckoutRefusal::unavailable, "unknown_product"},
      {DodoCheckoutFailure::unavailable("bad_answer"), MacCheckoutRefusal::unavailable, "bad_answer"},
      {DodoCheckoutFailure::of(FailureKind::signedOut), MacCheckoutRefusal::unavailable, "signed_out"},
      {DodoCheckoutFailure::of(FailureKind::offline), MacCheckoutRefusal::unavailable, "offline"},
      {DodoCheckoutFailure::of(FailureKind::alreadyOnPlan), MacCheckoutRefusal::alreadySubscribed, "already_on_plan"},
      {DodoCheckoutFailure::of(FailureKind::emailRequired), MacCheckoutRefusal::signInAgain, "email_required"},
      {DodoCheckoutFailure::of(FailureKind::purchasesUnavailable), MacCheckoutRefusal::purchasesUnavailable,
       "purchases_unavailable"},
      {DodoCheckoutFailure::of(FailureKind::accountReview), MacCheckoutRefusal::accountReview, "account_review"},
      {DodoCheckoutFailure::of(FailureKind::tooManyRequests), MacCheckoutRefusal::tooManyAttempts,
       "too_many_requests"},
      {std::nullopt, MacCheckoutRefusal::unavailable, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(billing::refusalFor(c.error), c.refusal) << c.code;
    EXPECT_EQ(billing::logCode(c.error), c.code);
  }
}

// Runs the checkout model against a real BillingModel, so a confirmed purchase travels the whole
// way from the status source to the sheet. Members are built in the order they are declared and
// each uses earlier ones, so that order matters. The billing model gets no defaults and therefore
// remembers nothing between tests.
struct CheckoutFixture : ::testing::Test {
  VirtualHost host;
  support::CapturingLogSink log;
  std::shared_ptr<FakeStatusSource> source = std::make_shared<FakeStatusSource>(host.timers);
  std::shared_ptr<FakeCheckoutService> service = std::make_shared<FakeCheckoutService>(host.timers);
  std::shared_ptr<billing::BillingModel> billingModel = billing::BillingModel::make(
      {host.io.get_executor(), host.timers, source, std::make_shared<billing::MacBillingStore>(), nullptr,
       std::nullopt});
  RecordingOpener opener;
  std::shared_ptr<MacCheckoutModel> model =
      MacCheckoutModel::make({host.io.get_executor(), host.timers, service, billingModel, opener.opener()});
  BillingStatus::DodoOffer pro = offer("pro");

  CheckoutFixture() {
    // Has to come before setAccount, whose first fetch would otherwise get the offline default and
    // leave the model without a status.
    source->standing = freeStatus();
    host.spawn(billingModel->setAccount("account-a", true));
  }
  ~CheckoutFixture() override {
    // The checkout model holds the billing model, so it goes first. The loop then runs what they
    // left behind while both fakes are still alive.
    model.reset();
    billingModel.reset();
    host.run();
  }
  // Four plans ranked 0 to 3, but only "pro" and "ultra" are on offer: "lite" has a rank and
  // cannot be bought until a test adds an offer for it.
  static BillingStatus freeStatus() {
    auto s = activeStatus();
    s.plans = {plan("free", 0, true), plan("lite", 1), plan("pro", 2), plan("ultra", 3)};
    s.dodoOffers = {offer("pro"), offer("ultra")};
    s.dodoPurchasesAvailable = true;
    return s;
  }
  // The product ID has the same form as the one offer() builds for a monthly plan, so
  // onPlan("pro") confirms a purchase of offer("pro").
  static BillingStatus onPlan(std::string planID) {
    auto s = freeStatus();
    s.plan = planID;
    s.productID = "prod_" + planID;
    s.subscription = BillingStatus::Subscription{.store = "dodo"};
    return s;
  }
  // Leaves the model on the finishInBrowser sheet with the poll running. The poll has already
  // asked once, at 0 s, and got the pending fallback.
  void checkout() {
    service->creates.push_back(session());
    model->startCheckout(pro);
    host.run();
  }
  std::vector<std::string> billingLog() const { return log.messages("billing"); }
};

TEST_F(CheckoutFixture, UpgradeSheets) {
  auto free = freeStatus();
  EXPECT_FALSE(model->canUpgrade(nullptr));
  EXPECT_TRUE(model->canUpgrade(&free));
  model->startUpgrade(&free);
  // The plan offered first is the one of lowest rank above the current plan that has an offer.
  // Here that is "pro", because "lite" has none.
  EXPECT_EQ(model->sheet(), Sheet::plans("pro"));
  // Added at the end of the list and still chosen, so rank counts and not the order of the offers.
  free.dodoOffers.push_back(offer("lite"));
  model->startUpgrade(&free);
  EXPECT_EQ(model->sheet(), Sheet::plans("lite"));
  // A Dodo subscriber is led to a plan switch instead of a new checkout, and only upwards: from
  // "pro", rank 2, to "ultra", rank 3.
  auto subscriber = onPlan("pro");
  model->startUpgrade(&subscriber);
  EXPECT_EQ(model->sheet(), Sheet::switchPlan(offer("ultra")));

  // A refusal of purchases ends upgrades until the account is reset.
  service->creates.push_back(std::unexpected(DodoCheckoutFailure::of(FailureKind::purchasesUnavailable)));
  model->startCheckout(pro);
  host.run();
  EXPECT_EQ(model->sheet(), Sheet::refused(MacCheckoutRefusal::purchasesUnavailable));
  EXPECT_FALSE(model->canUpgrade(&free));
  model->closeSheet();
  // The refusal outlasts the closed sheet, so this call opens nothing although offers exist. Only
  // reset lifts it.
  model->startUpgrade(&free);
  EXPECT_FALSE(model->sheet());
  model->reset();
  EXPECT_TRUE(model->canUpgrade(&free));

  auto withoutService =
      MacCheckoutModel::make({host.io.get_executor(), host.timers, nullptr, billingModel, opener.opener()});
  // Without a service there is nothing to buy through, whatever the status offers.
  EXPECT_FALSE(withoutService->canUpgrade(&free));
}

TEST_F(CheckoutFixture, FinishInBrowserThenConfirmingThenStillConfirmingThenWelcome) {
  service->creates.push_back(session("cs_1", true));
  model->startCheckout(pro);
  EXPECT_TRUE(model->busy());
  // busy is set by the first call before the loop runs, so this second one is dropped rather than
  // queued, and just one "create" is recorded.
  model->startCheckout(offer("ultra"));  // ignored while busy
  host.run();
  EXPECT_EQ(service->calls.front(), "create:prod_pro");
  EXPECT_EQ(service->count("create"), 1);
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://pay.example.test/checkout/cs_1"});
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::finishInBrowser));
  EXPECT_FALSE(model->busy());
  // The line appears because the session was marked as reused.
  EXPECT_EQ(billingLog(), std::vector<std::string>{"billing-checkout create: the open checkout came back"});

  // While the owner is in the browser the sheet does not age.
  host.advance(90s);
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::finishInBrowser));
  // 90 / 3 = 30 passes after the first one at 0 s makes 31. No status was queued, so every answer
  // is the pending fallback and the poll goes on.
  EXPECT_EQ(service->count("status:cs_1"), 31);  // at 0, 3, …, 90 s

  model->resumeAfterBrowser();
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::confirming));
  // The minute of confirming starts when the owner returns and not with the checkout, so the 90 s
  // spent in the browser do not count towards it.
  EXPECT_EQ(model->confirmingSince(), host.now());
  host.advance(59s);
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::confirming));
  host.advance(1s);  // the pass at exactly 60 s
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::stillConfirming));
  const int polled = service->count("status");
  host.advance(30s);
  // At the slower pace 30 s hold 3 passes; at the earlier 3 s there would have been 10.
  EXPECT_EQ(service->count("status"), polled + 3);  // every 10 s now

  // The checkout status still answers pending. It is the billing status, refreshed by the same
  // poll, that shows the new plan and brings up the welcome sheet.
  source->standing = onPlan("pro");
  host.advance(10s);
  EXPECT_EQ(model->sheet(), Sheet::welcome("Pro"));
  EXPECT_FALSE(model->isPolling());
  EXPECT_EQ(billingModel->status()->plan, "pro");
}

TEST_F(CheckoutFixture, FailedAndExpiredCheckouts) {
  checkout();
  // Queued after checkout() on purpose: the pass at 0 s would have taken it otherwise. The next
  // pass, at 3 s, gets it.
  service->statuses.push_back(billing::DodoCheckoutStatus{DodoCheckoutState::failed, std::nullopt});
  host.advance(3s);
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::failed));
  EXPECT_FALSE(model->isPolling());

  checkout();
  model->resumeAfterBrowser();
  service->statuses.push_back(billing::DodoCheckoutStatus{DodoCheckoutState::expired, std::nullopt});
  host.advance(3s);
  // An expired session is shown as cancelled, a failed one as failed. Both end the poll, and both
  // are acted on whether or not the owner has come back from the browser.
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::cancelled));

  // A decisive answer with no waiting sheet ends the poll and leaves the sheet alone.
  checkout();
  auto free = freeStatus();
  // Replaces the waiting sheet while the poll is still running, so the failure that arrives next
  // must not cover what the owner is now looking at.
  model->startUpgrade(&free);
  service->statuses.push_back(billing::DodoCheckoutStatus{DodoCheckoutState::failed, std::nullopt});
  host.advance(3s);
  EXPECT_EQ(model->sheet(), Sheet::plans("pro"));
  EXPECT_FALSE(model->isPolling());
}

TEST_F(CheckoutFixture, ThePollEndsAfterTenMinutes) {
  checkout();
  model->resumeAfterBrowser();
  // The owner returns at once, so the sheet is past its first minute and the passes are 10 s apart
  // by now.
  host.advance(600s);
  EXPECT_TRUE(model->isPolling());  // exactly 600 s still polls
  const int polled = service->count("status");
  // The limit is noticed at the next pass, up to 10 s later, so one more status call is allowed
  // and no more.
  host.advance(60s);
  EXPECT_FALSE(model->isPolling());
  EXPECT_LE(service->count("status"), polled + 1);
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::stillConfirming));
  // The poll refreshes the billing status as well, so its calls have to stop too, not only those
  // to the checkout service.
  const int calls = source->calls;
  host.advance(600s);
  EXPECT_EQ(source->calls, calls);
}

// The word in the answer decides what happens. An "upgrade" is confirmed by polling the billing
// status, with no browser and no session. A "downgrade" closes the sheet and refreshes once.
TEST_F(CheckoutFixture, PlanSwitches) {
  service->changes.push_back(std::string("upgrade"));
  model->switchPlan(offer("ultra"));
  host.run();
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::confirming));
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(model->isPolling());
  source->standing = onPlan("ultra");
  host.advance(3s);
  EXPECT_EQ(model->sheet(), Sheet::welcome("Ultra"));
  EXPECT_EQ(service->count("status"), 0);  // no session to ask about

  const int refreshes = source->calls;
  service->changes.push_back(std::string("downgrade"));
  model->switchPlan(offer("lite"));
  host.run();
  EXPECT_FALSE(model->sheet());
  // Exactly one refresh: a poll started by mistake would show up here or in isPolling.
  EXPECT_EQ(source->calls, refreshes + 1);
  EXPECT_FALSE(model->isPolling());
}

// For every refusal the table gives the refreshes it causes at once and those caused by closing
// its sheet. A failure that suggests the shown status is out of date, such as an existing
// subscription or an unknown product, refreshes immediately; "gone" has the same kind as
// "unknown_product" and does not, so the code text matters.
TEST_F(CheckoutFixture, RefusalsAndTheirFollowUps) {
  struct Case {
    DodoCheckoutFailure error;
    MacCheckoutRefusal refusal;
    int refreshesAtOnce;
    int refreshesOnClose;
  } cases[] = {
      {DodoCheckoutFailure::alreadySubscribed("play_store"), MacCheckoutRefusal::alreadySubscribed, 1, 1},
      {DodoCheckoutFailure::alreadySubscribed("app_store"), MacCheckoutRefusal::alreadyOnApple, 1, 0},
      {DodoCheckoutFailure::notFound("unknown_product"), MacCheckoutRefusal::unavailable, 1, 0},
      {DodoCheckoutFailure::notFound("gone"), MacCheckoutRefusal::unavailable, 0, 0},
      {DodoCheckoutFailure::of(FailureKind::emailRequired), MacCheckoutRefusal::signInAgain, 0, 0},
      {DodoCheckoutFailure::of(FailureKind::tooManyRequests), MacCheckoutRefusal::tooManyAttempts, 0, 0},
  };
  for (const auto& c : cases) {
    log.clear();
    service->creates.push_back(std::unexpected(c.error));
    int before = source->calls;
    model->startCheckout(pro);
    host.run();
    EXPECT_EQ(model->sheet(), Sheet::refused(c.refusal)) << billing::logCode(c.error);
    EXPECT_EQ(source->calls - before, c.refreshesAtOnce) << billing::logCode(c.error);
    EXPECT_EQ(billingLog(), std::vector<std::string>{"billing-checkout refused: " + billing::logCode(c.error)});
    // Counted afresh, so the second difference holds only what closing the sheet set off.
    before = source->calls;
    model->closeSheet();
    host.run();
    EXPECT_EQ(source->calls - before, c.refreshesOnClose) << billing::logCode(c.error);
    // None of these refusals may block later purchases; otherwise the next round would start from
    // a changed model.
    EXPECT_FALSE(model->purchasesRefused());
  }

  // An error of another kind is unavailable, logged as "unknown".
  log.clear();
  // The fake throws a runtime_error, which carries no checkout failure. The model has to catch it,
  // show a refusal and clear busy, or no further attempt could start.
  service->throwNext = true;
  model->switchPlan(pro);
  host.run();
  EXPECT_EQ(model->sheet(), Sheet::refused(MacCheckoutRefusal::unavailable));
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(billingLog(), std::vector<std::string>{"billing-checkout refused: unknown"});

  // The backend's text reaches the line clipped to 200 bytes and escaped once.
  for (const auto& [code, shown] : std::vector<std::pair<std::string, std::string>>{
           {"provider_unavailable step=a\nfake line\x1b[2J\\", "provider_unavailable step=a\\x0afake line\\x1b[2J\\\\"},
           {std::string(500, 'x'), std::string(200, 'x')}}) {
    // The newline becomes \x0a, the escape character \x1b and a backslash is doubled, so backend
    // text can neither begin a line of its own nor control a terminal. A second round of escaping
    // would double the new backslashes again. The 500 x's come out as 200.
    log.clear();
    service->creates.push_back(std::unexpected(DodoCheckoutFailure::unavailable(code)));
    model->startCheckout(pro);
    host.run();
    EXPECT_EQ(billingLog(), std::vector<std::string>{"billing-checkout refused: " + shown});
    model->closeSheet();
    host.run();
  }

  // "Try Again" repeats the last attempt.
  service->creates.push_back(std::unexpected(DodoCheckoutFailure::of(FailureKind::offline)));
  model->startCheckout(pro);
  host.run();
  service->creates.push_back(session("cs_2"));
  // Takes no argument: the model remembers what was last tried, here the checkout of "pro", and
  // the queued session "cs_2" answers it.
  model->tryAgain();
  host.run();
  EXPECT_EQ(model->sheet(), Sheet::of(SheetKind::finishInBrowser));
  EXPECT_EQ(model->checkout()->sessionID, "cs_2");
  model->reopenCheckout();
  EXPECT_EQ(opener.opened.back(), "https://pay.example.test/checkout/cs_2");
}

TEST_F(CheckoutFixture, ThePortal) {
  service->portals.push_back(std::string("https://pay.example.test/portal"));
  model->openPortal();
  host.run();
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://pay.example.test/portal"});
  EXPECT_FALSE(model->sheet());
  // A portal that opened leaves nothing to repeat.
  EXPECT_FALSE(model->hasLastAttempt());

  service->portals.push_back(std::unexpected(DodoCheckoutFailure::of(FailureKind::tooManyRequests)));
  model->openPortal();
  host.run();
  // For a checkout the same failure gives tooManyAttempts. The portal shows the general refusal
  // instead, and its log line says "portal refused", so the two can be told apart.
  EXPECT_EQ(model->sheet(), Sheet::refused(MacCheckoutRefusal::unavailable));
  EXPECT_EQ(billingLog(), std::vector<std::string>{"billing-checkout portal refused: too_many_requests"});
  model->tryAgain();
  host.run();
  // One success, one refusal and the repeated attempt make 3, which shows that tryAgain went back
  // to the portal and not to a checkout.
  EXPECT_EQ(service->count("portal"), 3);

  model->reset();
  model->reopenCheckout();  // no session: nothing
  EXPECT_EQ(opener.opened.size(), 1u);
}

TEST_F(CheckoutFixture, AnAnswerAfterAResetOrAClosedSheetOpensNothing) {
  service->delay = 2s;
  service->creates.push_back(session("cs_old"));
  model->startCheckout(pro);
  host.advance(1s);
  // The answer is due at 2 s and the reset comes at 1 s. The running call is not cut short: busy
  // stays true until it returns, and its session is then dropped without a browser, a sheet or a
  // poll.
  model->reset();  // the owner signed out, or another account signed in
  EXPECT_TRUE(model->busy());
  host.advance(2s);
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_FALSE(model->sheet());
  EXPECT_FALSE(model->checkout());
  EXPECT_FALSE(model->isPolling());
  EXPECT_FALSE(model->busy());

  auto free = freeStatus();
  model->startUpgrade(&free);
  service->creates.push_back(session("cs_closed"));
  model->startCheckout(pro);
  host.advance(1s);
  // Closing the sheet alone is enough to disown the attempt, even though the account has not
  // changed.
  model->closeSheet();
  host.advance(2s);
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_FALSE(model->sheet());

  service->portals.push_back(std::string("https://pay.example.test/portal"));
  model->openPortal();
  host.advance(1s);
  model->reset();
  host.advance(2s);
  EXPECT_TRUE(opener.opened.empty());
  // Covers the whole test: no late session was ever asked about, so none of the three answers
  // started a poll.
  EXPECT_EQ(service->count("status"), 0);
}

TEST_F(CheckoutFixture, ResetDuringAPoll) {
  checkout();
  ASSERT_TRUE(model->isPolling());
  // The poll is asleep between two passes here. It has to count as ended at once, and waking up
  // later must not send another status call.
  model->reset();
  EXPECT_FALSE(model->isPolling());
  EXPECT_FALSE(model->sheet());
  EXPECT_FALSE(model->hasLastAttempt());
  const int polled = service->count("status");
  host.advance(30s);
  EXPECT_EQ(service->count("status"), polled);
}

}  // namespace
