// The billing-status and billing-checkout requests over TLS against the
// fake backend: the bytes sent, every answer's mapping, and the checkout
// model end to end with a recording URL opener, an account switch included.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "account_backend/backend_fixture.hpp"
#include "billing/billing_environment.hpp"
#include "platform/internet_date.hpp"
#include "support/backend/fake_billing.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace backendtest;
using namespace std::chrono_literals;
using billing::BillingStatusFailure;
using billing::DodoCheckoutFailure;
using FailureKind = DodoCheckoutFailure::Kind;
using json = nlohmann::json;
using backend::Answer;
using backend::FakeBilling;

// The fake attaches itself to the server that BackendFixture has already built, since a base is
// constructed before the members. Tests steer sign-in through token and tokenAvailable, also after
// a request object exists.
struct BillingBackendFixture : BackendFixture {
  FakeBilling fake{*server};
  std::string token = "token-a";
  bool tokenAvailable = true;

  // The token closure captures the fixture and reads both members at the moment of a request, so a
  // service built earlier sees a later change of token or tokenAvailable. Anything holding this
  // endpoint must not outlive the fixture.
  billing::BackendEndpoint endpoint() {
    return {"https://" + server->host(), backend::FakeBackend::publishableKey,
            [this]() -> boost::asio::awaitable<std::optional<std::string>> {
              // No token makes a request end as signedOut before anything is sent, which the tests
              // check through the fake's request count.
              if (!tokenAvailable) co_return std::nullopt;
              co_return token;
            },
            https};
  }
  // With std::nullopt the purchase_store member is left out of the body altogether; the default
  // asks for "dodo".
  billing::RemoteBillingStatus statusRequest(std::optional<std::string> store = "dodo") {
    return billing::RemoteBillingStatus(endpoint(), std::move(store));
  }
  // Takes the request by value, so a changed timeout travels along and the object stays alive in
  // this frame while its coroutine runs. The outer value() throws if runToEnd brought no result;
  // the returned expected still holds either a status or a failure.
  std::expected<billing::BillingStatus, BillingStatusFailure> fetch(billing::RemoteBillingStatus request) {
    return runToEnd(io, request.fetch()).value();
  }
  billing::RemoteDodoCheckout checkoutService() { return billing::RemoteDodoCheckout(endpoint()); }
  // A POST is sent once, a reset one too: one answer each.
  void answerStatus(Answer answer) { server->script("POST", FakeBilling::statusPath, answer); }
  void answerCheckout(Answer answer) { server->script("POST", FakeBilling::checkoutPath, answer); }
};

TEST_F(BillingBackendFixture, TheStatusRequestOnTheWire) {
  // The fake keeps a status per access token, so this one answers only requests that carry
  // token-a.
  fake.setStatus(token, {{"mode", "enforce"}, {"plan", "pro"}});
  auto status = fetch(statusRequest());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->plan, "pro");
  auto sent = server->requests(FakeBilling::statusPath);
  // An ASSERT, because the checks below index sent[0].
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Compared as bytes, so the order of the members and the absence of spaces count as well as the
  // values.
  EXPECT_EQ(sent[0].body, R"({"catalogue":2,"purchase_store":"dodo"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("apikey"), backend::FakeBackend::publishableKey);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-a");

  // Here only success matters; the body is read below from the newest recorded request, since the
  // list also holds the first one.
  ASSERT_TRUE(fetch(statusRequest(std::nullopt)));
  EXPECT_EQ(server->requests(FakeBilling::statusPath).back().body, R"({"catalogue":2})");
  // A store the JSON writer refuses: the fixed body.
  EXPECT_EQ(billing::RemoteBillingStatus::requestBody(std::string("\xff")), R"({"catalogue":2})");
}

TEST_F(BillingBackendFixture, TheStatusAnswers) {
  // No status has been set for token-a in this test. The 404 that follows counts as a successful
  // answer with mode "off", not as a failure, so the comparison is with a value rather than with
  // std::unexpected.
  EXPECT_EQ(fetch(statusRequest()), billing::emptyStatus("off"));  // 404: no billing for the account

  // Only a 401 means signedOut; a 403 or 429 is merely unavailable. A 200 whose body is an array
  // or empty is unavailable too, because the status code alone does not make a status. Only a
  // broken connection reads as offline.
  struct Case {
    Answer answer;
    BillingStatusFailure failure;
  } cases[] = {
      {Answer::json(200, json::array()), BillingStatusFailure::unavailable},
      {Answer::empty(200), BillingStatusFailure::unavailable},
      {Answer::json(401, json::object()), BillingStatusFailure::signedOut},
      {Answer::json(403, json::object()), BillingStatusFailure::unavailable},
      {Answer::json(429, json::object()), BillingStatusFailure::unavailable},
      {Answer::empty(500), BillingStatusFailure::unavailable},
      {Answer::empty(503), BillingStatusFailure::unavailable},
      {Answer::reset(), BillingStatusFailure::offline},
  };
  for (auto& c : cases) {
    // Copied before the answer is moved into the server's script, so the failure messages below do
    // not read a moved-from object.
    const int status = c.answer.status;
    answerStatus(std::move(c.answer));
    auto result = fetch(statusRequest());
    // Stops the test on an unexpected success, as error() may not be called on an expected that
    // holds a value.
    ASSERT_FALSE(result) << status;
    EXPECT_EQ(result.error(), c.failure) << status;
  }

  auto slow = statusRequest();
  // Shortens the real wait for the stalled answer. A timeout ends as offline, the same as the
  // reset connection in the table.
  slow.timeout = 300ms;
  answerStatus(Answer::stall());
  EXPECT_EQ(fetch(slow), std::unexpected(BillingStatusFailure::offline));

  tokenAvailable = false;
  // The cases above have already sent requests, so the check compares with the count at this point
  // instead of with zero.
  const auto sent = server->requestCount(FakeBilling::statusPath);
  EXPECT_EQ(fetch(statusRequest()), std::unexpected(BillingStatusFailure::signedOut));
  // An unchanged count shows that the missing token was noticed before any request went out.
  EXPECT_EQ(server->requestCount(FakeBilling::statusPath), sent);
}

// One service makes the four kinds of call in turn, and the recorded requests are then matched by
// position. Adding, removing or moving a call shifts the indexes 0 to 3 used further down.
TEST_F(BillingBackendFixture, TheCheckoutRequestsOnTheWire) {
  auto service = checkoutService();
  auto created = runToEnd(io, service.create("prod_pro")).value();
  ASSERT_TRUE(created);
  // The fake names its first session cs_1; the status call below has to pass the same id.
  EXPECT_EQ(created->sessionID, "cs_1");
  EXPECT_EQ(created->checkoutURL, fake.checkoutURL("cs_1"));
  EXPECT_EQ(created->expiresAt, platform::parseInternetDate("2030-01-01T00:00:00Z"));
  EXPECT_FALSE(created->reused);
  auto state = runToEnd(io, service.status("cs_1")).value();
  // Nothing has told the fake to activate the session, so it is pending and names no plan. The
  // outer parentheses keep the preprocessor from splitting the braced value at its comma.
  EXPECT_EQ(state, (billing::DodoCheckoutStatus{billing::DodoCheckoutState::pending, std::nullopt}));
  EXPECT_EQ(runToEnd(io, service.changePlan("prod_ultra")).value(), "upgrade");
  EXPECT_EQ(runToEnd(io, service.portal()).value(), "https://" + server->host() + "/portal");

  auto sent = server->requests(FakeBilling::checkoutPath);
  // Guards the indexes below and shows that each of the four calls sent exactly one POST.
  ASSERT_EQ(sent.size(), 4u);
  // The bodies are compared as text: action comes first, and a call carries only the argument it
  // needs. The portal request has none.
  EXPECT_EQ(sent[0].body, R"({"action":"create","product_id":"prod_pro"})");
  EXPECT_EQ(sent[1].body, R"({"action":"status","session_id":"cs_1"})");
  EXPECT_EQ(sent[2].body, R"({"action":"change_plan","product_id":"prod_ultra"})");
  EXPECT_EQ(sent[3].body, R"({"action":"portal"})");
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("apikey"), backend::FakeBackend::publishableKey);
    EXPECT_EQ(r.header("authorization"), "Bearer token-a");
  }
}

// A refusal is read from the status code first and then, for some codes, from the error text. A
// 403 is purchasesUnavailable even when its body says already_subscribed, and a 423 is
// accountReview whatever the text. A 409 is sorted by an exact, case-sensitive match, so
// "Already_On_Plan" is not recognised and ends as unavailable with that text as its code. Without
// a readable error the code is built from the status: http_404, http_500.
TEST_F(BillingBackendFixture, TheCheckoutRefusals) {
  // The two provider_unavailable rows show how the diagnostic code is put together. A missing part
  // is written as "-", and provider_status counts only as a number: 503 gives provider_status=503,
  // while the text "503" gives provider_status=-.
  struct Case {
    Answer answer;
    DodoCheckoutFailure failure;
  } cases[] = {
      {Answer::json(409, {{"error", "already_subscribed"}, {"store", "app_store"}}),
       DodoCheckoutFailure::alreadySubscribed("app_store")},
      {Answer::json(409, {{"error", "already_subscribed"}, {"store", nullptr}}),
       DodoCheckoutFailure::alreadySubscribed(std::nullopt)},
      {Answer::json(409, {{"error", "already_on_plan"}}), DodoCheckoutFailure::of(FailureKind::alreadyOnPlan)},
      {Answer::json(409, {{"error", "email_required"}}), DodoCheckoutFailure::of(FailureKind::emailRequired)},
      {Answer::json(409, {{"error", "Already_On_Plan"}}), DodoCheckoutFailure::unavailable("Already_On_Plan")},
      {Answer::empty(404), DodoCheckoutFailure::notFound("http_404")},
      {Answer::json(404, {{"error", "unknown_product"}}), DodoCheckoutFailure::notFound("unknown_product")},
      {Answer{500, "<html>oops</html>", {}, {}, {}}, DodoCheckoutFailure::unavailable("http_500")},
      {Answer::json(502, {{"error", "provider_unavailable"}, {"provider_status", 503}}),
       DodoCheckoutFailure::unavailable("provider_unavailable step=- provider_status=503 provider_code=-")},
      {Answer::json(502, {{"error", "provider_unavailable"}, {"step", "create"}, {"provider_code", "E1"},
                          {"provider_status", "503"}}),
       DodoCheckoutFailure::unavailable("provider_unavailable step=create provider_status=- provider_code=E1")},
      {Answer::json(403, {{"error", "already_subscribed"}}), DodoCheckoutFailure::of(FailureKind::purchasesUnavailable)},
      {Answer::json(423, {{"error", "x"}}), DodoCheckoutFailure::of(FailureKind::accountReview)},
      {Answer::json(429, json::object()), DodoCheckoutFailure::of(FailureKind::tooManyRequests)},
      {Answer::json(401, json::object()), DodoCheckoutFailure::of(FailureKind::signedOut)},
      {Answer::reset(), DodoCheckoutFailure::of(FailureKind::offline)},
  };
  // The same service serves every row, so a refusal must leave nothing behind that changes how the
  // next answer is read.
  auto service = checkoutService();
  for (auto& c : cases) {
    // Scripts one answer for the one POST that follows; an attempt sent twice would meet the
    // fake's own answer instead.
    answerCheckout(std::move(c.answer));
    auto result = runToEnd(io, service.create("prod_pro")).value();
    // The expected code labels the row in a failure message, as the table has no name column.
    ASSERT_FALSE(result) << c.failure.code;
    EXPECT_EQ(result.error(), c.failure) << c.failure.code;
  }
}

// Separates the members a 200 cannot do without from those that may be missing or malformed. A
// missing session id, an address that is not https and an unknown state spoil the whole answer; a
// bad expiry, plan or direction costs only that one value.
TEST_F(BillingBackendFixture, WhatA200MustHold) {
  auto service = checkoutService();
  const auto bad = DodoCheckoutFailure::unavailable("bad_answer");
  // The session id is present, so the plain http address alone makes this a bad_answer.
  answerCheckout(Answer::json(200, {{"session_id", "s"}, {"checkout_url", "http://pay.example.test/c"}}));
  EXPECT_EQ(runToEnd(io, service.create("p")).value(), std::unexpected(bad));
  // The address is fine here, and the missing session_id is what spoils the answer.
  answerCheckout(Answer::json(200, {{"checkout_url", "https://pay.example.test/c"}}));
  EXPECT_EQ(runToEnd(io, service.create("p")).value(), std::unexpected(bad));
  answerCheckout(Answer::json(200, {{"session_id", "s"}, {"checkout_url", "https://pay.example.test/c"},
                                    {"expires_at", "2030-01-01T00:00:00Z"}, {"reused", true}}));
  auto session = runToEnd(io, service.create("p")).value();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->reused);
  // The answer gave the time without a fraction, and the expected value is parsed with ".000";
  // both forms must read as the same moment.
  EXPECT_EQ(session->expiresAt, platform::parseInternetDate("2030-01-01T00:00:00.000Z"));
  // An expiry that cannot be read leaves expiresAt empty, and the checkout itself still succeeds.
  answerCheckout(Answer::json(200, {{"session_id", "s"}, {"checkout_url", "https://pay.example.test/c"},
                                    {"expires_at", "soon"}}));
  EXPECT_FALSE(runToEnd(io, service.create("p")).value()->expiresAt);

  // A state outside the known set is refused instead of being taken for pending or active.
  answerCheckout(Answer::json(200, {{"state", "paid"}}));
  EXPECT_EQ(runToEnd(io, service.status("s")).value(), std::unexpected(bad));
  // A plan that is not text is dropped, and the active state still stands.
  answerCheckout(Answer::json(200, {{"state", "active"}, {"plan", 3}}));
  EXPECT_EQ(runToEnd(io, service.status("s")).value(),
            (billing::DodoCheckoutStatus{billing::DodoCheckoutState::active, std::nullopt}));
  // A change of plan with no direction in its answer reads as "upgrade"; the next case shows that
  // a given direction is passed through.
  answerCheckout(Answer::json(200, json::object()));
  EXPECT_EQ(runToEnd(io, service.changePlan("p")).value(), "upgrade");
  answerCheckout(Answer::json(200, {{"direction", "downgrade"}}));
  EXPECT_EQ(runToEnd(io, service.changePlan("p")).value(), "downgrade");
  // The portal address has to be https as well, just like the checkout address.
  answerCheckout(Answer::json(200, {{"url", "http://pay.example.test/portal"}}));
  EXPECT_EQ(runToEnd(io, service.portal()).value(), std::unexpected(bad));

  // A second service, so the short timeout does not reach the calls made through the first one.
  auto slow = checkoutService();
  slow.timeout = 300ms;
  answerCheckout(Answer::stall());
  EXPECT_EQ(runToEnd(io, slow.portal()).value(), std::unexpected(DodoCheckoutFailure::of(FailureKind::offline)));
  // The service was built while a token was available. It still reports signedOut, because the
  // token is asked for anew on each request.
  tokenAvailable = false;
  EXPECT_EQ(runToEnd(io, service.portal()).value(),
            std::unexpected(DodoCheckoutFailure::of(FailureKind::signedOut)));
}

// The environment the account environment builds, on virtual time over the
// real network: waits run the loop in real time until the network answered.
struct EnvironmentFixture : BillingBackendFixture {
  support::VirtualClock clock;
  // Holds on to the loop and the clock, so clock has to be declared before it.
  support::VirtualTimers timers{io, clock};
  std::vector<std::string> opened;
  // The environment gets only a raw pointer to these defaults, so they must outlive it; the
  // destructor drops the environment first.
  std::unique_ptr<platform::UserDefaults> defaults =
      std::make_unique<platform::UserDefaults>(folder.path() / "defaults.json");
  std::unique_ptr<billing::BillingEnvironment> environment;
  support::CapturingLogSink log;

  EnvironmentFixture() {
    // Virtual wall time begins at the present real time. applicationBecameActive later hands this
    // clock's time, not the real one, to the billing model.
    clock.setWall(std::chrono::system_clock::now());
    // Built in the constructor's body, when every member it is given or that its opener writes to
    // exists, the log sink included. The token closure is taken from a temporary endpoint but
    // captures the fixture, so switching token also switches what the environment sends.
    environment = std::make_unique<billing::BillingEnvironment>(
        "https://" + server->host(), backend::FakeBackend::publishableKey,
        billing::BillingEnvironment::Dependencies{io.get_executor(), timers, https, endpoint().accessToken,
                                                  defaults.get(), [this](const std::string& url) {
                                                    // Records the address instead of opening a browser,
                                                    // and true reports to the checkout that the page was
                                                    // opened.
                                                    opened.push_back(url);
                                                    return true;
                                                  }});
  }
  ~EnvironmentFixture() override {
    // The environment goes first, and the loop then gets ten more rounds. Coroutines and handlers
    // still waiting on it can thus finish while the members they refer to are alive.
    environment.reset();
    for (int i = 0; i < 10; ++i) drain(io);
  }
  // Runs the loop in slices of at most 10 ms until the condition holds or the limit has passed,
  // and tells which of the two it was. A condition that holds at the start returns at once,
  // without running the loop.
  template <typename Condition>
  bool settle(Condition done, std::chrono::milliseconds limit = 10s) {
    // The limit is real time, since the network answers in real time however far the virtual clock
    // has moved.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that ran out of work stays stopped, and run_for would then return without
      // doing anything until it is restarted.
      io.restart();
      io.run_for(10ms);
    }
    // Asked once more, so that a condition met in the very last slice still counts as success.
    return done();
  }
  // What the account environment tells the two models: a new signed-in
  // account resets the checkout and switches billing; the owner's return
  // lets the checkout resume and billing refresh when a minute old.
  // Held as the account environment holds them: a coroutine of the
  // billing view runs on after the call that started it.
  void accountChanged(std::optional<std::string> accountID) {
    // Resetting the checkout comes before the switch of billing, so nothing of the old account's
    // checkout is left when the new account's status arrives. The coroutine spawned next runs only
    // when the loop does, so callers follow up with settle.
    accountView().checkout->reset();
    boost::asio::co_spawn(io, accountView().billing->setAccount(std::move(accountID), true), boost::asio::detached);
  }
  void applicationBecameActive() {
    accountView().checkout->dismissSheet();
    boost::asio::co_spawn(io, accountView().billing->refreshIfNeeded(clock.wallNow(), 60), boost::asio::detached);
  }
  struct AccountView {
    std::shared_ptr<account::AccountBilling> billing;
    std::shared_ptr<account::AccountCheckout> checkout;
  };
  AccountView& accountView() {
    // Both models are fetched on first use and then kept, so later calls reach the same two
    // objects.
    if (!accountView_.billing) accountView_ = {environment->accountBilling(), environment->accountCheckout()};
    return accountView_;
  }
  // Destroyed after the destructor's body, so the views are still there for coroutines that finish
  // during its drains.
  AccountView accountView_;
  // Moves virtual time on, letting each pass's requests finish in between.
  void advance(std::chrono::seconds total) {
    for (auto i = 0s; i < total; ++i) {
      timers.advance(1s);
      settle([&] { return !environment->checkout().busy(); }, 100ms);
    }
  }
  // Moves virtual time on a second at a time until `done`, with real time in
  // between for the network: a poll whose round was still on the network
  // when time first moved sleeps from a later moment, and a fixed advance
  // would then stop short of its wake.
  template <typename Condition>
  bool advanceUntil(Condition done, std::chrono::seconds most) {
    // The condition is checked before each virtual second, so time stops moving once it holds.
    // With a most of 30 s and up to 300 ms of real time a step, a failing wait takes about 9 real
    // seconds.
    for (auto i = 0s; i < most && !done(); ++i) {
      timers.advance(1s);
      settle(done, 300ms);
    }
    return done();
  }
};

// Follows one purchase through both models: the status brings the offer, the checkout opens its
// page, the owner returns, and polling ends in the welcome sheet. The steps depend on each other,
// so the waits between them are ASSERTs.
TEST_F(EnvironmentFixture, ACheckoutFromOfferToWelcome) {
  fake.setStatus(token, {{"mode", "enforce"},
                         {"dodo_purchases_available", true},
                         {"plans", {{{"id", "pro"}, {"name", "Pro"}, {"rank", 2}, {"default", false},
                                     {"included_credits", 1}, {"grant_interval", "1 month"},
                                     {"concurrent_tasks", 1}, {"task_budget_max_credits", 1},
                                     {"eligible_model_count", 1}, {"topup_eligible", false},
                                     {"products", json::array()}}}},
                         {"dodo_offers", {{{"product_id", "prod_pro"}, {"plan", "pro"}, {"plan_name", "Pro"},
                                           {"period", "1 month"},
                                           {"price", {{"amount_minor", 900}, {"currency", "USD"}, {"display", "$9"}}}}}}});
  fake.setReused(true);
  // Set before the checkout starts, so that the polling further down finds plan pro active and can
  // end.
  fake.activateAfter(2, "pro", "prod_pro");
  accountChanged("account-a");
  auto& billingModel = environment->billing();
  // The status pointer is null until the first answer arrives, and the lines below dereference it.
  ASSERT_TRUE(settle([&] { return billingModel.status() != nullptr; }));
  auto& checkout = environment->checkout();
  ASSERT_TRUE(checkout.canUpgrade(billingModel.status()));
  checkout.startUpgrade(billingModel.status());
  EXPECT_EQ(checkout.sheet(), billing::MacCheckoutModel::Sheet::plans("pro"));

  checkout.startCheckout(billingModel.status()->dodoOffers.front());
  // Waits for both: the page has been opened and the create request is over.
  ASSERT_TRUE(settle([&] { return !opened.empty() && !checkout.busy(); }));
  // Comparing the whole list also shows that the page was opened just once.
  EXPECT_EQ(opened, std::vector<std::string>{fake.checkoutURL("cs_1")});
  EXPECT_TRUE(log.contains("billing", platform::LogLevel::info, "billing-checkout create: the open checkout came back"));
  // The account change caused the first status request. Another has to come by itself after the
  // checkout starts, before the owner returns.
  ASSERT_TRUE(settle([&] { return server->requestCount(FakeBilling::statusPath) >= 2; }));

  applicationBecameActive();
  // Checked without running the loop in between, so the confirming sheet has to appear within the
  // call itself and not after an answer.
  EXPECT_EQ(checkout.sheet(), billing::MacCheckoutModel::Sheet::of(billing::MacCheckoutModel::Sheet::Kind::confirming));
  // Within the first polls, well before the slower polling of a checkout
  // that takes a minute.
  ASSERT_TRUE(advanceUntil([&] { return checkout.sheet() == billing::MacCheckoutModel::Sheet::welcome("Pro"); }, 30s));
  EXPECT_EQ(billingModel.status()->plan, "pro");
  EXPECT_TRUE(billingModel.isPaid());
  // The defaults remember which account had an active plan, under a key value derived from the
  // account id.
  EXPECT_EQ(defaults->string(billing::BillingModel::activeBeforeKey), billing::BillingModel::accountKey("account-a"));
}

// The create answer is valid and would open a page, but it arrives after the account has changed.
// It must be dropped: no page, no sheet and no polling.
TEST_F(EnvironmentFixture, ACheckoutAnsweredAfterAnAccountSwitchOpensNothing) {
  fake.setStatus(token, {{"mode", "enforce"}});
  accountChanged("account-a");
  ASSERT_TRUE(settle([&] { return environment->billing().status() != nullptr; }));
  Answer late = Answer::json(200, {{"session_id", "cs_late"}, {"checkout_url", fake.checkoutURL("cs_late")}});
  // Half a second of real time keeps the answer under way while the account is switched below.
  late.delay = 500ms;
  answerCheckout(late);
  // The status set above carries no offers, so one is written out by hand: 900 minor units of USD,
  // shown as $9.
  billing::BillingStatus::DodoOffer offer{"prod_pro", "pro", "Pro", "1 month", {900, "USD", "$9"}, std::nullopt};
  environment->checkout().startCheckout(offer);
  // Gets the create request going under token-a before the token changes; the last check counts
  // that single request.
  drain(io);
  // Changed before accountChanged, so the new account's status request already carries the new
  // token.
  token = "token-b";
  accountChanged("account-b");
  ASSERT_TRUE(settle([&] { return !environment->checkout().busy(); }));
  advance(10s);
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(environment->checkout().sheet());
  EXPECT_FALSE(environment->checkout().isPolling());
  EXPECT_EQ(server->requestCount(FakeBilling::checkoutPath), 1u);  // no status poll for either account
}

}  // namespace
