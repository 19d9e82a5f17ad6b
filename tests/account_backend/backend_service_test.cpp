// The backend authentication service against the TLS fake: every sign-in
// route, reset links, password updates, sign-out, renewals and refusals, and
// what reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/account_store.hpp"
#include "account_backend/backend_fixture.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using namespace backendtest;
using account::AuthFailure;
using Service = account::SupabaseAccountAuthService;

const std::string email = "ann@example.com";

// The opener records the URL instead of showing a page, and its `true` reports the page as shown.
// Tests then play the browser's part through `opened` and `browser`.
struct ServiceFixture : BackendFixture {
  support::CapturingLogSink log;
  std::shared_ptr<account::BrowserWebAuthentication> browser = std::make_shared<account::BrowserWebAuthentication>(
      [this](const std::string& url) {
        opened = url;
        return true;
      });
  std::string opened;
  std::unique_ptr<Service> service = makeService(browser);

  ~ServiceFixture() override {
    // A web sign-in still waiting for its callback is ended first, then the service goes, and the
    // drains let the remaining handlers run while the loop still exists.
    browser->cancel();
    service.reset();
    for (int i = 0; i < 10; ++i) drain(io);
  }

  // Signs in by e-mailed code; the account.
  account::Account signInByCode() {
    auto sent = runToEnd(io, service->sendCode(email));
    EXPECT_TRUE(sent && *sent);
    auto code = server->lastCode(email);
    EXPECT_TRUE(code);
    auto signedIn = runToEnd(io, service->verifyCode(email, code.value_or("")));
    EXPECT_TRUE(signedIn && *signedIn);
    return signedIn && *signedIn ? **signedIn : account::Account{};
  }

  // No secret of the exchange in any log line.
  void expectNoSecretsLogged(const std::vector<std::string>& secrets) {
    // Secrets must not be empty: find("") matches at position 0 and would fail on every record.
    for (const auto& record : log.records())
      for (const auto& secret : secrets)
        EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
  }
};

TEST_F(ServiceFixture, CodeSignInStoresASessionThatSurvivesTheService) {
  // This request succeeds despite the variable's name; the wrong code is tried in the next step.
  auto wrong = runToEnd(io, service->sendCode(email));
  ASSERT_TRUE(wrong && *wrong);
  // Picks a code that is sure to be wrong: 000000, or 111111 should the server have issued 000000.
  auto badCode = runToEnd(io, service->verifyCode(email, "000000" == server->lastCode(email) ? "111111" : "000000"));
  ASSERT_TRUE(badCode && !*badCode);
  EXPECT_EQ(badCode->error(), AuthFailure::invalidOrExpiredCode);
  EXPECT_TRUE(log.contains("account", platform::LogLevel::notice,
                           "auth call failed: invalidOrExpiredCode [supabase status=403 code=otp_expired"));

  auto account = signInByCode();
  EXPECT_EQ(account.email, email);
  auto stored = service->storedAccount();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->account, account);
  EXPECT_FALSE(stored->isExpired);
  // The session item: 0600 in 0700 folders.
  auto item = keychain->root() / "default" / "dev.tavrin.brennix.account" / "supabase.auth.token";
  struct stat info {};
  ASSERT_EQ(::stat(item.c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(item.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A new service over the same Keychain restores without the network.
  server->stop();
  auto again = makeService();
  ASSERT_TRUE(again->storedAccount());
  EXPECT_EQ(again->storedAccount()->account, account);
  auto refreshed = runToEnd(io, again->refreshSession());
  ASSERT_TRUE(refreshed && *refreshed) << "an unexpired session needs no network";

  // The server's record of requests can still be read after stop(). The last one belongs to
  // signInByCode, not to the first sendCode.
  auto requests = server->requests("/auth/v1/otp");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().queryValue("redirect_to"), "mactavrin://auth-callback");
  // The default "" makes a missing field fail the comparison instead of throwing.
  EXPECT_EQ(requests.back().json().value("code_challenge_method", ""), "s256");
  EXPECT_EQ(requests.back().header("apikey"), backend::FakeBackend::publishableKey);
}

TEST_F(ServiceFixture, BackendAnswersMapAsTheirCodesSay) {
  struct Case {
    const char* name;
    backend::Answer answer;
    AuthFailure expected;
  };
  // An empty 429 shows that the status alone is enough for rateLimited. A 408 or 503 is still an
  // answer and gives failed; only the reset, where no answer came, gives offline.
  std::vector<Case> cases = {
      {"rate limit", backend::Answer::error(429, "over_email_send_rate_limit", "email rate limit exceeded"),
       AuthFailure::rateLimited},
      {"plain 429", backend::Answer::empty(429), AuthFailure::rateLimited},
      {"request timeout", backend::Answer::error(408, "", "timeout"), AuthFailure::failed},
      {"server error", backend::Answer::empty(503), AuthFailure::failed},
      {"reset", backend::Answer::reset(), AuthFailure::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // libcurl tries a request once more on a fresh connection when a reused
    // one was reset, so a reset is scripted for both.
    server->script("POST", "/auth/v1/otp", c.answer);
    auto result = runToEnd(io, service->sendCode(email));
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), c.expected);
  }
  // A stalled backend ends as a timeout, which is offline, not a refusal.
  auto stall = backend::Answer::stall();
  server->script("POST", "/auth/v1/token", stall);
  server->addUser(email, "correct horse battery");
  // The service's own limit is 30 s; a stall is cut by the server's end.
  std::thread stopper([&] {
    // The stop has to come from a second thread, as this one is busy running the loop. The 300 ms
    // let the request reach the stalled route first. Without the stop, runToEnd would give up
    // after 20 s, before the service's 30 s, and there would be no result to check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server->stop();
  });
  auto stalled = runToEnd(io, service->signIn(email, "correct horse battery"));
  // Joined before the assertion, because a failing ASSERT returns at once and destroying a
  // joinable thread terminates the program.
  stopper.join();
  ASSERT_TRUE(stalled && !*stalled);
  EXPECT_EQ(stalled->error(), AuthFailure::offline);
}

// The steps build on each other: the reset link signs in, that session is what updatePassword
// works with, and the last sign-in proves the new password.
TEST_F(ServiceFixture, PasswordSignInResetLinkAndNewPassword) {
  server->addUser(email, "correct horse battery");
  auto wrong = runToEnd(io, service->signIn(email, "wrong"));
  ASSERT_TRUE(wrong && !*wrong);
  EXPECT_EQ(wrong->error(), AuthFailure::invalidCredentials);
  // The `false` adds a user whose address is not confirmed, so even the right password is refused,
  // with an error of its own.
  server->addUser("new@example.com", "pw-of-new-user", false);
  auto unconfirmed = runToEnd(io, service->signIn("new@example.com", "pw-of-new-user"));
  EXPECT_EQ(unconfirmed->error(), AuthFailure::emailNotConfirmed);

  auto reset = runToEnd(io, service->sendPasswordReset(email));
  ASSERT_TRUE(reset && *reset);
  auto link = server->lastLink(email);
  ASSERT_TRUE(link);
  EXPECT_TRUE(service->isAuthCallback(*link));
  auto viaLink = runToEnd(io, service->completeSignIn(*link));
  ASSERT_TRUE(viaLink && *viaLink);
  EXPECT_EQ((*viaLink)->email, email);
  // A link is used once.
  auto reused = runToEnd(io, service->completeSignIn(*link));
  EXPECT_EQ(reused->error(), AuthFailure::failed);

  auto weak = runToEnd(io, service->updatePassword("short"));
  EXPECT_EQ(weak->error(), AuthFailure::weakPassword);
  // Long enough, but equal to the current password; the service reports this with the same
  // weakPassword as a short one. It must run before the change below, while the old password is
  // still in force.
  auto same = runToEnd(io, service->updatePassword("correct horse battery"));
  EXPECT_EQ(same->error(), AuthFailure::weakPassword);
  auto changed = runToEnd(io, service->updatePassword("a much better passphrase"));
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(server->user(email)->password, "a much better passphrase");

  auto again = runToEnd(io, service->signIn(email, "a much better passphrase"));
  ASSERT_TRUE(again && *again);
  // Besides the passwords, neither the reset link, the callback address nor the e-mail address may
  // show up in a log message.
  expectNoSecretsLogged({"correct horse battery", "a much better passphrase", "auth-callback", *link, email});
}

TEST_F(ServiceFixture, WebSignInThroughTheBrowserAndTheCallbackLink) {
  std::optional<account::AuthResult<account::Account>> result;
  bool done = false;
  // Spawned by hand because the sign-in stays suspended until the callback link is delivered;
  // runToEnd would only wait out its limit, with no chance to deliver it.
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    result = co_await service->signInWithGoogle();
    done = true;
  }, boost::asio::detached);
  // The empty coroutine has no result of interest. Running it turns the loop, so that the sign-in
  // gets as far as opening the page.
  ASSERT_TRUE(runToEnd(io, [&]() -> boost::asio::awaitable<void> { co_return; }()));
  ASSERT_FALSE(opened.empty());
  EXPECT_TRUE(opened.starts_with("https://" + server->host() + "/auth/v1/authorize?provider=google&"));
  EXPECT_TRUE(browser->isPending());
  // The browser lands on the callback link, which the scheme handler hands over.
  auto callback = server->authorize(opened);
  // A link with another scheme is turned down and leaves the sign-in pending, which is why the
  // next deliver can still succeed.
  EXPECT_FALSE(browser->deliver("otherscheme://auth-callback?code=1"));
  EXPECT_TRUE(browser->deliver(callback));
  // Trading the code for a session goes over the network, so the loop has to wait for I/O: at most
  // 500 turns of 10 ms, about 5 s.
  for (int i = 0; i < 500 && !done; ++i) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->email, "google-user@example.com");
  EXPECT_EQ((*result)->profile.provider, account::AuthProvider::google);

  // Closing the page (the window's cancel) is cancelled.
  done = false;
  // `result` still holds the Google success. Should this sign-in never finish, the check for a
  // failure below would fail on that old value and not pass by accident.
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    result = co_await service->signInWithAppleOnWeb();
    done = true;
  }, boost::asio::detached);
  // Lets the sign-in start and wait on its page, so that the cancel has something to end.
  drain(io);
  browser->cancel();
  // Polling is enough here, since a cancelled sign-in has no answer from the server to wait for.
  for (int i = 0; i < 100 && !done; ++i) drain(io);
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), AuthFailure::cancelled);
  EXPECT_TRUE(log.contains("account", platform::LogLevel::notice, "auth call failed: cancelled [web-sheet code=1]"));

  // A page that cannot be shown.
  auto noBrowser = makeService(std::make_shared<account::BrowserWebAuthentication>([](const std::string&) { return false; }));
  // The opener returns false, so the sign-in ends without a callback. It counts as failed, not as
  // cancelled: only the user's closing of the page gives that.
  auto failed = runToEnd(io, noBrowser->signInWithGoogle());
  EXPECT_EQ(failed->error(), AuthFailure::failed);
  EXPECT_TRUE(log.contains("account", platform::LogLevel::notice, "auth call failed: failed [web-sheet code=3]"));
  // The provider's page sending back an error.
  auto denied = runToEnd(io, service->completeSignIn(
                                 "mactavrin://auth-callback?error=access_denied&error_code=403&error_description=no"));
  EXPECT_EQ(denied->error(), AuthFailure::failed);
  // The link's error and error_code are joined with a slash, and its description becomes the
  // message.
  EXPECT_TRUE(log.contains("account", platform::LogLevel::notice,
                           "auth call failed: failed [oauth-redirect code=access_denied/403 message=no]"));
}

// Completing a sign-in depends on one being pending in this service. The same fragment is
// therefore refused at first and accepted once sendCode has started a sign-in.
TEST_F(ServiceFixture, LinksThisHostDidNotAskForAreRefused) {
  // Another program's link: a code with no sign-in of ours pending, and a
  // fragment full of someone's tokens.
  auto victimCode = server->authorize(
      "https://x/auth/v1/authorize?provider=google&redirect_to=mactavrin%3A%2F%2Fauth-callback&code_challenge=abc");
  auto planted = runToEnd(io, service->completeSignIn(victimCode));
  EXPECT_EQ(planted->error(), AuthFailure::failed);

  server->addUser("mallory@example.com", "mallory-password");
  // A second service over the same Keychain: its sign-in stores the session under the shared key,
  // from which the test reads the tokens for the link.
  auto mallory = makeService();
  ASSERT_TRUE(runToEnd(io, mallory->signIn("mallory@example.com", "mallory-password")));
  // The attacker's own session, as their link would carry it.
  auto sessionBytes = storage().retrieve(Service::sessionKey);
  ASSERT_TRUE(sessionBytes && *sessionBytes);
  auto session = account::parseSession(std::string((*sessionBytes)->begin(), (*sessionBytes)->end()), 0);
  ASSERT_TRUE(session);
  // With the stored session gone, `service` is signed out, and an account found later could only
  // have come from the link.
  ASSERT_TRUE(storage().remove(Service::sessionKey));
  ASSERT_FALSE(service->storedAccount());
  auto fragment = "mactavrin://auth-callback#access_token=" + session->accessToken +
                  "&refresh_token=" + session->refreshToken + "&expires_in=3600&token_type=bearer";
  // isAuthCallback judges only the form of the link, so it says yes even to one that
  // completeSignIn then refuses.
  EXPECT_TRUE(service->isAuthCallback(fragment));
  auto refused = runToEnd(io, service->completeSignIn(fragment));
  EXPECT_EQ(refused->error(), AuthFailure::failed);
  EXPECT_FALSE(service->storedAccount());

  // While a sign-in of ours is pending, the fragment's tokens are checked
  // with the backend and taken.
  ASSERT_TRUE(runToEnd(io, service->sendCode(email)));
  // The account returned is the one the tokens belong to, not the address the code was sent to.
  auto taken = runToEnd(io, service->completeSignIn(fragment));
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->email, "mallory@example.com");
  expectNoSecretsLogged({session->accessToken, session->refreshToken, "mallory-password"});

  // The scheme is compared with its case, and both scheme and host have to match.
  EXPECT_FALSE(service->isAuthCallback("Mactavrin://auth-callback?code=1"));
  EXPECT_FALSE(service->isAuthCallback("mactavrin://other?code=1"));
  EXPECT_FALSE(service->isAuthCallback("https://auth-callback/"));
}

// Signing out has no error to return: the assertion only shows that it finished. A refusal by the
// backend appears in the log, while the local session goes and its end is announced all the same.
TEST_F(ServiceFixture, SignOutRemovesTheLocalSessionEvenWhenTheBackendFails) {
  signInByCode();
  // Taken before the sign-out so that the end it announces can be popped from here afterwards.
  auto ended = service->sessionEnded();
  server->script("POST", "/auth/v1/logout", backend::Answer::empty(500));
  ASSERT_TRUE(runToEnd(io, service->signOut()));
  EXPECT_FALSE(service->storedAccount());
  EXPECT_TRUE(ended.tryPop());
  EXPECT_TRUE(log.contains("account", platform::LogLevel::notice, "sign-out: failed"));
  // Nothing stored: a new start is signed out.
  EXPECT_FALSE(makeService()->storedAccount());

  // And when it works, the backend forgets the refresh token.
  signInByCode();
  ASSERT_TRUE(runToEnd(io, service->signOut()));
  // The last logout request is that of the second sign-out. It carries a bearer token, so the
  // token has to be read before the stored session is removed.
  EXPECT_EQ(server->requests("/auth/v1/logout").back().bearer().has_value(), true);
}

TEST_F(ServiceFixture, RenewalsAndRefusals) {
  signInByCode();
  // Renewal with a fresh token; then the backend forgets the session.
  auto renewed = runToEnd(io, service->renewSession());
  ASSERT_TRUE(renewed && *renewed);
  struct Case {
    const char* name;
    backend::Answer answer;
    AuthFailure expected;
  };
  // The 401 comes with an unknown code to show that the status decides. The other three must not
  // read as an invalid session, since the store ends a session on a refusal.
  const Case cases[] = {
      {"401 whatever the code", backend::Answer::error(401, "something_else"), AuthFailure::sessionInvalid},
      {"429", backend::Answer::error(429, ""), AuthFailure::rateLimited},
      {"408", backend::Answer::error(408, ""), AuthFailure::failed},
      {"reset", backend::Answer::reset(), AuthFailure::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->script("POST", "/auth/v1/token", c.answer);
    auto result = runToEnd(io, service->renewSession());
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), c.expected);
  }
  EXPECT_TRUE(log.contains("account", platform::LogLevel::notice,
                           "session renewal failed: sessionInvalid [supabase status=401 code=something_else"));
  // Still succeeds after four failed renewals, the 401 among them: renewSession reports a failure
  // but leaves the stored session in place. Removing it on a refusal is seen further down, when
  // the store restores.
  auto token = runToEnd(io, service->accessToken());
  ASSERT_TRUE(token && *token);

  // The store over an expired session: a refused refresh ends the session.
  server->setSessionLifetime(std::chrono::seconds(10));
  service.reset();
  service = makeService();
  // Clears the longer-lived session from above, so that the next sign-in starts from an empty
  // Keychain entry.
  ASSERT_TRUE(runToEnd(io, service->signOut()));
  signInByCode();
  ASSERT_TRUE(service->storedAccount()->isExpired);
  server->revokeSessions(email);
  // Ends announced earlier stay queued. One left over could reach the store made below and be
  // taken for the end of the new session.
  while (service->sessionEnded().tryPop()) {
  }  // the sign-out above
  std::vector<std::string> lines;
  // The store works on the service by reference, so the service must outlive it. The callback
  // collects the store's lines in order.
  auto store = account::AccountStore::make(io.get_executor(), *service, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(runToEnd(io, store->restore()));
  // restore() has returned, but handlers it set off may still be queued; they run before the state
  // and lines are checked.
  drain(io);
  EXPECT_EQ(store->state().kind, account::AccountStore::State::Kind::signedOut);
  EXPECT_TRUE(store->sessionExpired());
  EXPECT_FALSE(service->storedAccount());
  // Compared as a whole, so an extra line, a missing one or a changed order fails: the refusal
  // comes first, then the one end of the session.
  EXPECT_EQ(lines, (std::vector<std::string>{"restore:rejected", "session_ended"}));

  // Offline is no refusal: an expired session stays, and so does the account.
  signInByCode();
  server->stop();
  // The first store still writes to the same vector, so whatever it added during the new sign-in
  // is dropped along with the old lines.
  lines.clear();
  auto offline = account::AccountStore::make(io.get_executor(), *service, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(runToEnd(io, offline->restore()));
  EXPECT_EQ(offline->state().kind, account::AccountStore::State::Kind::signedIn);
  EXPECT_EQ(lines, std::vector<std::string>{"restore:kept:offline"});
  EXPECT_TRUE(service->storedAccount());
  // The stored token counts as expired, so handing one out needs a renewal, and with the server
  // stopped that gives offline. The earlier call had a session that was still good.
  auto offlineToken = runToEnd(io, service->accessToken());
  EXPECT_EQ(offlineToken->error(), AuthFailure::offline);
}

// Two callers find the same expired session at once. Both must get an account from a single
// renewal, because a second request would present a refresh token that has already been used.
TEST_F(ServiceFixture, ConcurrentRefreshesUseTheRefreshTokenOnce) {
  // Five seconds are within the expiry margin too. With a longer lifetime both calls would be
  // answered from the stored session and no request would be made.
  server->setSessionLifetime(std::chrono::seconds(5));
  signInByCode();
  std::optional<account::AuthResult<account::Account>> first, second;
  int done = 0;
  // Both coroutines are spawned before the loop runs, so the second starts while the first still
  // waits for the server.
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { first = co_await service->refreshSession(); ++done; },
                        boost::asio::detached);
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { second = co_await service->refreshSession(); ++done; },
                        boost::asio::detached);
  // Stops when both are done, or after 500 turns of 10 ms, about 5 s; an unfinished one leaves its
  // optional empty and fails the assertion.
  for (int i = 0; i < 500 && done < 2; ++i) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  // The sign-in by code does not go through this path, so the one request counted is the shared
  // renewal.
  EXPECT_EQ(server->requestCount("/auth/v1/token"), 1u);
}

TEST_F(ServiceFixture, AppleTokenSignInCarriesTheRawNonce) {
  auto nonce = account::makeAppleSignInNonce();
  // The fake backend accepts this plain string as an identity token, so the test is about what is
  // sent and not about checking a token.
  auto signedIn = runToEnd(io, service->signInWithApple("apple-identity-token", nonce->raw));
  ASSERT_TRUE(signedIn && *signedIn);
  auto request = server->requests("/auth/v1/token").back();
  EXPECT_EQ(request.queryValue("grant_type"), "id_token");
  // The nonce must arrive exactly as generated, not in a hashed form.
  EXPECT_EQ(request.json().value("nonce", ""), nonce->raw);
  EXPECT_EQ((*signedIn)->profile.provider, account::AuthProvider::apple);
}

}  // namespace
