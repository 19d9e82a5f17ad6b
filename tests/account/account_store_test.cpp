// The account store's states over a service whose answers the test holds,
// and the session verifier on virtual time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "account/account_session_verifier.hpp"
#include "account/account_store.hpp"
#include "account/fake_account_service.hpp"
#include "support/memory_keychain.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using namespace accounttest;
using account::AccountStore;
using account::AccountSessionVerifier;
using Kind = AccountStore::State::Kind;

// Members are destroyed in reverse order, so the loop, declared first, outlives the timers, the
// service and the store that use it. The destructor body still has to drain the loop while the
// service and the lines are alive, because suspended coroutines may refer to them.
struct StoreFixture : ::testing::Test {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  FakeAccountService service;
  std::vector<std::string> lines;
  std::shared_ptr<AccountStore> store;

  ~StoreFixture() override {
    // Watchers and timers end before the loop goes.
    store.reset();
    service.ended.close();
    timers.runUntilIdle();
  }

  // Calling this again replaces the store while the service and its stored session stay, which is
  // how the tests play a restart.
  void make(std::optional<account::FirstSignInWelcome> welcome = std::nullopt) {
    store = AccountStore::make(io.get_executor(), service, [this](const std::string& l) { lines.push_back(l); },
                               std::move(welcome));
  }
  // Returns once the loop is idle, even if the work is still suspended on an answer the test
  // holds. The detached token drops an exception thrown by the work, so tests judge by state and
  // log lines.
  void run(boost::asio::awaitable<void> work) {
    boost::asio::co_spawn(io, std::move(work), boost::asio::detached);
    timers.runUntilIdle();
  }
};

// Each row gives a stored session with its expired flag, the backend's answer to the refresh if
// one is expected, and the resulting state. An outage keeps an expired session signed in; a
// refusal ends it and marks it as expired.
TEST_F(StoreFixture, RestoreFollowsTheStoredSession) {
  struct Case {
    const char* name;
    std::optional<account::StoredAccount> stored;
    std::optional<Answer> refresh;
    Kind state;
    std::vector<std::string> lines;
    bool expired;
  };
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, Kind::signedOut, {"restore:none"}, false},
      {"valid", account::StoredAccount{makeAccount(), false}, std::nullopt, Kind::signedIn, {"restore:valid"}, false},
      {"expired, offline", account::StoredAccount{makeAccount(), true}, Answer::fail(AuthFailure::offline),
       Kind::signedIn, {"restore:kept:offline"}, false},
      {"expired, renewed", account::StoredAccount{makeAccount(), true}, Answer::with(makeAccount("0F3E1C2A-1111-4222-8333-444455550000")),
       Kind::signedIn, {"restore:refreshed"}, false},
      {"expired, refused", account::StoredAccount{makeAccount(), true}, Answer::fail(AuthFailure::sessionInvalid),
       Kind::signedOut, {"restore:rejected", "session_ended"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    // Must be set before the restore runs, since the restore reads it.
    service.stored = c.stored;
    make();
    run(store->restore());
    if (c.stored) {
      EXPECT_EQ(store->state().kind, Kind::signedIn) << "signed in before the refresh answers";
    }
    // Answered only after the check above, so that check sees the state while the refresh is still
    // pending.
    if (c.refresh) service.answer("refreshSession", *c.refresh);
    timers.runUntilIdle();
    EXPECT_EQ(store->state().kind, c.state);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(store->sessionExpired(), c.expired);
    // The old store has to be gone and its coroutines finished before the next row makes another
    // one on the same service.
    store.reset();
    timers.runUntilIdle();
  }
}

TEST_F(StoreFixture, ConcurrentRefreshesShareOneCall) {
  service.stored = account::StoredAccount{makeAccount(), false};
  make();
  run(store->restore());
  run(store->refresh("first"));
  run(store->refresh("second"));
  // Counted before the answer arrives, while both requests are pending. The second joins the
  // first, so the single result is logged under the first one's reason.
  EXPECT_EQ(service.count("refreshSession"), 1);
  service.answer("refreshSession", Answer::with(makeAccount()));
  timers.runUntilIdle();
  EXPECT_EQ(lines, (std::vector<std::string>{"restore:valid", "first:refreshed"}));
}

TEST_F(StoreFixture, SignOutRefusalAndEndedSessionsKeepTheirFlagsApart) {
  make();
  store->didSignIn(makeAccount());
  store->beginPasswordRecovery();
  EXPECT_TRUE(store->mustSetNewPassword());
  // The user's own sign-out: the backend's end-of-session event in between
  // does not make it look like an expiry.
  run(store->signOut());
  EXPECT_EQ(store->state().kind, Kind::signedOut);
  EXPECT_FALSE(store->sessionExpired());
  EXPECT_FALSE(store->mustSetNewPassword());

  // A refusal while signed out does nothing.
  lines.clear();
  run(store->sessionRefused());
  EXPECT_TRUE(lines.empty());
  // Recovery needs an account: while signed out, the request leaves the flag unset.
  store->beginPasswordRecovery();
  EXPECT_FALSE(store->mustSetNewPassword());

  store->didSignIn(makeAccount());
  run(store->sessionRefused());
  EXPECT_EQ(store->state().kind, Kind::signedOut);
  EXPECT_TRUE(store->sessionExpired());
  // One sign-out was the user's and one came from the refusal just above. The refusal while signed
  // out made no call.
  EXPECT_EQ(service.signOuts, 2);

  // An ended session while signed out leaves the flag as it was.
  service.endOnSignOut = false;
  // A new sign-in clears the expiry left by the refusal, so the next check shows what the pushed
  // event alone does.
  store->didSignIn(makeAccount());
  EXPECT_FALSE(store->sessionExpired());
  service.ended.push({});
  timers.runUntilIdle();
  EXPECT_TRUE(store->sessionExpired());
  lines.clear();
  // The event is still logged when nobody is signed in, but the state and the flag do not change.
  service.ended.push({});
  timers.runUntilIdle();
  EXPECT_EQ(lines, std::vector<std::string>{"session_ended"});
  EXPECT_TRUE(store->sessionExpired());
}

TEST_F(StoreFixture, TheUnavailableServiceRestoresToSignedOut) {
  account::UnavailableAccountAuthService unavailable;
  auto offline = AccountStore::make(io.get_executor(), unavailable, [this](const std::string& l) { lines.push_back(l); });
  run(offline->restore());
  EXPECT_EQ(offline->state().kind, Kind::signedOut);
  EXPECT_EQ(lines, std::vector<std::string>{"restore:none"});
  EXPECT_FALSE(unavailable.isAuthCallback("mactavrin://auth-callback?code=1"));
  // Stays empty until the coroutine finishes, so the assertion below tells a call that hangs from
  // one that fails.
  std::optional<AuthResult<Account>> result;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { result = co_await unavailable.signInWithGoogle(); },
                        boost::asio::detached);
  timers.runUntilIdle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), AuthFailure::notConfigured);
}

TEST_F(StoreFixture, TheFirstSignInIsWelcomedOnceAcrossRestarts) {
  auto keychain = std::make_shared<testsupport::MemoryKeychain>();
  security::KeychainStore items("welcome", std::nullopt, keychain);
  // Both stores get a welcome object of their own over the same keychain items, so what the second
  // one knows can only come from the keychain.
  make(account::FirstSignInWelcome(items));
  store->didSignIn(makeAccount());
  EXPECT_EQ(store->firstSignIn(), makeAccount());
  // The welcome is logged before the sign-in itself.
  EXPECT_EQ(lines, (std::vector<std::string>{"first_sign_in", "signed_in"}));
  store.reset();
  make(account::FirstSignInWelcome(items));
  store->didSignIn(makeAccount());
  EXPECT_EQ(store->firstSignIn(), std::nullopt);
}

struct VerifierFixture : StoreFixture {
  bool signedIn = true;
  int renewals = 0;
  int refusals = 0;
  int confirmations = 0;
  std::optional<platform::WallClock::time_point> expiresAt;
  platform::AsyncQueue<AuthResult<void>> renewAnswers;
  std::shared_ptr<AccountSessionVerifier> verifier;

  // Runs before the base destructor. Closing the queue wakes a renewal still waiting for an
  // answer, and running the loop lets it finish while the counters it uses exist.
  ~VerifierFixture() override {
    verifier.reset();
    renewAnswers.close();
    timers.runUntilIdle();
  }

  void makeVerifier() {
    AccountSessionVerifier::Dependencies deps;
    deps.signedIn = [this] { return signedIn; };
    deps.renew = [this]() -> boost::asio::awaitable<AuthResult<void>> {
      ++renewals;
      // The copy shares its contents with the member, so an answer pushed by the test reaches this
      // pop. After resuming, the coroutine uses its own locals and not the fixture.
      auto q = renewAnswers;
      auto a = co_await q.pop();
      // A closed queue yields no answer, which counts as a cancelled renewal.
      co_return a ? *a : std::unexpected(AuthFailure::cancelled);
    };
    // Signs out as the real owner would, so later checks see no account.
    deps.refused = [this]() -> boost::asio::awaitable<void> {
      ++refusals;
      signedIn = false;
      co_return;
    };
    deps.confirmed = [this] { ++confirmations; };
    deps.expiresAt = [this] { return expiresAt; };
    verifier = AccountSessionVerifier::make(io.get_executor(), timers, std::move(deps));
  }

  // Starts an admission and hands back its result slot, which is empty while undecided. The slot
  // is shared because the admission may finish long after this function has returned.
  std::shared_ptr<std::optional<bool>> admit(bool pairing) {
    auto out = std::make_shared<std::optional<bool>>();
    // The lambda itself is passed, not the awaitable it returns, so co_spawn keeps the closure and
    // its captures alive while the coroutine is suspended.
    boost::asio::co_spawn(io, [this, out, pairing]() -> boost::asio::awaitable<void> { *out = co_await verifier->admit(pairing); },
                          boost::asio::detached);
    timers.runUntilIdle();
    return out;
  }
};

TEST_F(VerifierFixture, AdmissionsShareOneRenewalAndDecideByIntent) {
  makeVerifier();
  support::CapturingLogSink log;
  struct Case {
    const char* name;
    std::optional<AuthResult<void>> answer;  // none: no answer within 4 s
    bool pairing;
    bool session;
  };
  // When the backend cannot be reached or is slow, a known phone's session is let in but a new
  // pairing is not. A refusal denies both.
  const Case cases[] = {
      {"valid", AuthResult<void>{}, true, true},
      {"offline", std::unexpected(AuthFailure::offline), false, true},
      {"slow", std::nullopt, false, true},
      {"refused", std::unexpected(AuthFailure::sessionInvalid), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signedIn = true;
    renewals = refusals = 0;
    // Forgets the previous row's confirmation; otherwise a fresh result would admit both phones
    // without a renewal.
    verifier->reset();
    auto pairing = admit(true);
    auto session = admit(false);
    EXPECT_EQ(renewals, 1) << "two phones at once cause one renewal";
    if (c.answer) renewAnswers.push(*c.answer);
    timers.runUntilIdle();
    // Reaches the time limit of the slow row. The other rows are already decided by now.
    timers.advance(4s);
    EXPECT_EQ(*pairing, std::optional<bool>(c.pairing));
    EXPECT_EQ(*session, std::optional<bool>(c.session));
    // One refusal is expected although two admissions waited, because they share the renewal that
    // was refused.
    EXPECT_EQ(refusals, c.answer && !*c.answer && c.answer->error() == AuthFailure::sessionInvalid ? 1 : 0);
    if (!c.answer) {
      // The late answer still confirms: the next admission is fresh.
      renewAnswers.push(AuthResult<void>{});
      timers.runUntilIdle();
      auto next = admit(true);
      EXPECT_EQ(*next, std::optional<bool>(true));
      EXPECT_EQ(renewals, 1);
    }
  }
  // The sink spans all rows, so this also shows that the offline and slow rows log nothing under
  // this category.
  EXPECT_EQ(log.messages("account-session"), std::vector<std::string>{"account session refused by the server; signing out"});
}

TEST_F(VerifierFixture, ExpiryChecksResetsAndTheFreshnessWindow) {
  makeVerifier();
  // The expiry has to be set before the first confirmation, which uses it to schedule the next
  // check.
  expiresAt = clock.wallNow() + 10s;
  auto first = admit(true);
  renewAnswers.push(AuthResult<void>{});
  timers.runUntilIdle();
  EXPECT_EQ(*first, std::optional<bool>(true));
  EXPECT_EQ(confirmations, 1);
  // Fresh for 300 s: no renewal.
  timers.advance(59s);
  EXPECT_EQ(*admit(false), std::optional<bool>(true));
  EXPECT_EQ(renewals, 1);
  // A token that expires in 10 s is re-checked at 60 s; an hour ahead at
  // 3605 s; an outage retries after 300 s.
  timers.advance(1s);
  EXPECT_EQ(renewals, 2);
  // The numbers fit a check five seconds after expiry, but no sooner than 60 s: 10 + 5 = 15 is
  // raised to 60, while 3600 + 5 gives 3605. The two advances below stop one second short of that
  // and then reach it.
  expiresAt = clock.wallNow() + 3600s;
  renewAnswers.push(AuthResult<void>{});
  timers.runUntilIdle();
  timers.advance(3604s);
  EXPECT_EQ(renewals, 2);
  timers.advance(1s);
  EXPECT_EQ(renewals, 3);
  renewAnswers.push(std::unexpected(AuthFailure::offline));
  timers.runUntilIdle();
  timers.advance(299s);
  EXPECT_EQ(renewals, 3);
  timers.advance(1s);
  EXPECT_EQ(renewals, 4);

  // The expiry now lies 305 s in the past: 3605 s and 300 s have passed since it was set 3600 s
  // ahead. A confirmation still leaves a timer running.
  renewAnswers.push(AuthResult<void>{});
  timers.runUntilIdle();
  EXPECT_TRUE(verifier->hasTimer());

  // A reset during a renewal: its starter sees the new generation, and
  // neither confirmation nor refusal reaches the new account.
  std::optional<AccountSessionVerifier::Result> result;
  // Passing true starts a renewal although the last confirmation is still fresh; it then waits for
  // the answer pushed below.
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { result = co_await verifier->check(true); },
                        boost::asio::detached);
  timers.runUntilIdle();
  const int confirmedBefore = confirmations;
  // Cleared before the reset, so there is no expiry to schedule from and the timer stays off.
  expiresAt.reset();
  verifier->reset();
  EXPECT_FALSE(verifier->hasTimer());
  renewAnswers.push(std::unexpected(AuthFailure::sessionInvalid));
  timers.runUntilIdle();
  EXPECT_EQ(result, AccountSessionVerifier::Result::superseded);
  EXPECT_EQ(confirmations, confirmedBefore);
  // The late refusal concerns the old account. Acting on it would sign out the new one.
  EXPECT_EQ(refusals, 0);
  // Without an account the check ends at once, with no answer pushed for it.
  signedIn = false;
  verifier->reset();
  std::optional<AccountSessionVerifier::Result> out;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { out = co_await verifier->check(false); },
                        boost::asio::detached);
  timers.runUntilIdle();
  EXPECT_EQ(out, AccountSessionVerifier::Result::notSignedIn);
}

}  // namespace
