// The sign-in flows' own rules on virtual time, against an account service
// whose answers each case gives: the mailed code (the same six digits never
// sent twice, the code's lifetime, the 60-s resend, late answers dropped),
// links completing a sign-in and the reset note's 3,600-s rule, the password
// sign-in and reset, and choosing a new password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/auth_flow.hpp"
#include "account/password_flows.hpp"
#include "fake_account_service.hpp"
#include "platform/user_defaults.hpp"
#include "support/virtual_time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using account::AccountStore;
using account::AuthFlow;
using account::AuthProvider;
using account::PasswordRecoveryMarker;
using account::PasswordSignInFlow;
using account::SetNewPasswordFlow;
using accounttest::Answer;
using accounttest::FakeAccountService;
using accounttest::makeAccount;
using account::AuthFailure;
using Screen = AuthFlow::Screen;

constexpr const char* address = "ann@example.com";
constexpr const char* callback = "mactavrin://auth-callback?code=abc";

// One flow over its own service, store, user defaults and virtual clock.
struct Rig {
  // Declaration order matters: timers is built from io and clock, and since members are destroyed
  // in reverse order, the loop, the clock and the service outlive the store and the flow that use
  // them.
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  FakeAccountService service;
  account::MacAppleSignInPending apple;
  std::vector<std::string> lines;
  fs::path folder;
  std::unique_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<AccountStore> store;
  std::shared_ptr<AuthFlow> flow;

  Rig() {
    char name[] = "/tmp/sign-in-flows-XXXXXX";
    folder = ::mkdtemp(name);
    defaults = std::make_unique<platform::UserDefaults>(folder / "defaults.json");
    store = AccountStore::make(io.get_executor(), service, [this](const std::string& l) { lines.push_back(l); });
    // A code lives 3600 s, and a new one may be asked for 60 s after the last.
    flow = AuthFlow::make({io.get_executor(), service, apple, store, clock,
                           AuthFlow::Timing{3600, 60}, [this](const std::string& l) { lines.push_back(l); },
                           AuthFlow::AppleRoute::web, marker()});
  }
  ~Rig() {
    // The order counts. The flow and the store let go first, then ended is closed and the loop
    // runs while io, clock and service still exist, so work left in the loop does not reach
    // destroyed members. The folder goes last, after whatever the loop may still write.
    flow.reset();
    store.reset();
    service.ended.close();
    timers.runUntilIdle();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // Each call makes a new marker, but the note itself lies in the user defaults, so the flow's
  // marker and a test's see the same one.
  PasswordRecoveryMarker marker() { return PasswordRecoveryMarker(*defaults, 3600s); }
  void settle() { timers.runUntilIdle(); }
  void answer(const std::string& call, Answer a) {
    service.answer(call, std::move(a));
    settle();
  }
  // A reference to the live state: a test that wants to compare with an earlier moment has to take
  // a copy.
  const AuthFlow::State& state() const { return flow->state(); }
  // The code screen, a code sent to the address just now.
  void onCodeScreen() {
    flow->continueWith(AuthProvider::email);
    flow->setEmailInput(address);
    flow->sendCode();
    answer("sendCode", Answer::ok());
    ASSERT_EQ(state().screen, Screen::code);
  }
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST(AuthFlowCode, TheSameSixDigitsAreNeverSentTwice) {
  struct Step {
    const char* typed;
    int verifications;  // so far
  };
  Rig rig;
  rig.onCodeScreen();
  // What counts is the digits in the field, not the text typed. The six sent last are remembered
  // until the field holds fewer than six, so "123456" goes again after "12345", while the pasted
  // form with blanks reduces to the same six and stays.
  const std::vector<Step> steps{
      {"12345", 0},
      {"123456", 1},         // six digits go at once
      {"123456", 1},         // refused: the same six again stay here
      {" 12-34 56 ", 1},     // pasted with blanks, still the same six
      {"12345", 1},          // a digit deleted
      {"123456", 2},         // and typed back: sent again
      {"654321", 3},
  };
  for (const auto& step : steps) {
    rig.flow->codeDidChange(step.typed);
    rig.settle();
    EXPECT_EQ(rig.service.count("verifyCode"), step.verifications) << step.typed;
    if (rig.flow->state().isVerifying) rig.answer("verifyCode", Answer::fail(AuthFailure::invalidOrExpiredCode));
    // Five characters mark the two steps with an incomplete code. The pasted text is longer, so it
    // is not checked here.
    if (std::string_view(step.typed).size() == 5) {
      EXPECT_FALSE(rig.state().codeError) << "deleting clears the error";
    }
  }
  // Steps two, six and seven were sent and refused, which makes three; the repeats that stayed
  // here add nothing.
  EXPECT_EQ(rig.state().wrongCodeAttempts, 3);
  EXPECT_EQ(rig.state().codeError, AuthFlow::InlineError::wrongCode);
  EXPECT_EQ(rig.service.arguments.back(), (std::vector<std::string>{address, "654321"}));
}

TEST(AuthFlowCode, ARefusedCodeExpiresOnlyAfterItsLifetime) {
  struct Case {
    std::chrono::seconds sinceSent;
    Screen screen;
    int wrongAttempts;
  };
  // The lifetime is up at exactly 3600 s: a refusal at 3599 s is a wrong code, one second later
  // the same refusal means an expired one.
  const std::vector<Case> cases{
      {0s, Screen::code, 1},
      {3599s, Screen::code, 1},
      {3600s, Screen::codeExpired, 0},
      {7200s, Screen::codeExpired, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.onCodeScreen();
    rig.timers.advance(c.sinceSent);
    rig.flow->codeDidChange("123456");
    rig.answer("verifyCode", Answer::fail(AuthFailure::invalidOrExpiredCode));
    EXPECT_EQ(rig.state().screen, c.screen) << c.sinceSent.count();
    // Only a wrong code counts as an attempt, so an expired one leaves the number at 0.
    EXPECT_EQ(rig.state().wrongCodeAttempts, c.wrongAttempts) << c.sinceSent.count();
    if (c.screen == Screen::codeExpired) {
      EXPECT_TRUE(rig.state().code.empty()) << "the expired code leaves the field";
    }
  }
}

TEST(AuthFlowCode, ANewCodeIsAskedForOnlyAfterSixtySeconds) {
  struct Case {
    std::chrono::seconds after;
    bool asked;
  };
  for (const auto& c : std::vector<Case>{{0s, false}, {59s, false}, {60s, true}, {600s, true}}) {
    Rig rig;
    rig.onCodeScreen();
    const auto sentAt = rig.clock.wallNow();
    EXPECT_EQ(rig.state().resendAvailableAt, sentAt + 60s);
    rig.timers.advance(c.after);
    rig.flow->resendCode();
    rig.settle();
    // The first request was made by onCodeScreen, so 1 means the resend was held back and 2 that
    // it went out.
    EXPECT_EQ(rig.service.count("sendCode"), c.asked ? 2 : 1) << c.after.count();
  }

  // Refused as too soon by the backend: the wait starts again from the
  // answer, and no error shows.
  Rig rig;
  rig.onCodeScreen();
  rig.timers.advance(60s);
  rig.flow->resendCode();
  rig.settle();
  // Time passes between the request and its answer so that the two moments differ: asked at 60 s
  // and refused at 65 s, the next resend is open at 125 s and not at 120 s.
  rig.timers.advance(5s);
  const auto answeredAt = rig.clock.wallNow();
  rig.answer("sendCode", Answer::fail(AuthFailure::rateLimited));
  EXPECT_EQ(rig.state().resendAvailableAt, answeredAt + 60s);
  EXPECT_FALSE(rig.state().codeError);
  EXPECT_FALSE(rig.state().isResending);
}

TEST(AuthFlowCode, SendingAgainToTheSameAddressSoonAfterShowsTheCodeScreen) {
  struct Case {
    std::chrono::seconds after;
    const char* address;
    Screen screen;
    std::optional<AuthFlow::InlineError> error;
  };
  // A refusal as too frequent shows the code screen only if a code went to this same address less
  // than 60 s ago, since that code can still be entered. At 60 s, or for another address, the
  // owner stays on the email screen with an error.
  const std::vector<Case> cases{
      {10s, address, Screen::code, std::nullopt},
      {60s, address, Screen::email, AuthFlow::InlineError::failed},
      {10s, "bob@example.com", Screen::email, AuthFlow::InlineError::failed},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.onCodeScreen();
    // Going back leaves the address and time of the sent code known to the flow; the first case
    // depends on it.
    rig.flow->back();
    ASSERT_EQ(rig.state().screen, Screen::email);
    rig.timers.advance(c.after);
    rig.flow->setEmailInput(c.address);
    rig.flow->sendCode();
    rig.answer("sendCode", Answer::fail(AuthFailure::rateLimited));
    EXPECT_EQ(rig.state().screen, c.screen) << c.address << " " << c.after.count();
    EXPECT_EQ(rig.state().emailError, c.error) << c.address << " " << c.after.count();
  }
}

TEST(AuthFlowCode, AnAnswerThatComesAfterTheOwnerLeftChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(AuthFlow&)> leave;
  };
  const std::vector<Case> cases{
      {"back", [](AuthFlow& f) { f.back(); }},
      {"reset", [](AuthFlow& f) { f.reset(); }},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.onCodeScreen();
    rig.flow->codeDidChange("123456");
    rig.settle();
    // The request must be under way before the owner leaves, or the answer below would not be a
    // late one.
    ASSERT_TRUE(rig.state().isVerifying);
    c.leave(*rig.flow);
    EXPECT_FALSE(rig.state().isVerifying) << c.name;
    // A copy, because state() returns a reference and would otherwise be compared with itself.
    const auto left = rig.state();
    const auto lines = rig.lines.size();
    rig.answer("verifyCode", Answer::with(makeAccount()));
    EXPECT_EQ(rig.state(), left) << c.name;
    EXPECT_EQ(rig.lines.size(), lines) << c.name << ": the late answer was logged";
    EXPECT_NE(rig.store->state().kind, AccountStore::State::Kind::signedIn) << c.name;
  }
}

// The browser says nothing when the owner walks away from its sign-in page:
// Cancel ends the wait as a closed sheet would, and frees the methods.
TEST(AuthFlowProviders, ASignInLeftWaitingOnTheBrowserIsCancelledWithoutANotice) {
  struct Case {
    AuthProvider provider;
    const char* call;
  };
  // The second member names the service call that stays open while the browser has the sign-in;
  // Apple goes through the web route the rig sets.
  for (const auto& c : {Case{AuthProvider::google, "signInWithGoogle"}, Case{AuthProvider::apple, "signInWithAppleOnWeb"}}) {
    const std::string name(account::rawValue(c.provider));
    Rig rig;
    // Nothing waits yet: nothing to cancel, nothing logged.
    rig.flow->cancelProviderSignIn();
    EXPECT_TRUE(rig.lines.empty()) << name;
    rig.flow->continueWith(c.provider);
    rig.settle();
    ASSERT_EQ(rig.state().providerInFlight, c.provider) << name;
    // Another method waits its turn while the browser has the sign-in.
    rig.flow->continueWith(AuthProvider::email);
    EXPECT_EQ(rig.state().screen, Screen::welcome) << name;

    rig.flow->cancelProviderSignIn();
    EXPECT_FALSE(rig.state().providerInFlight) << name;
    EXPECT_FALSE(rig.state().notice) << name;
    EXPECT_TRUE(rig.logged(name + ":cancelled")) << name;
    // The browser's late callback signs nobody in and logs nothing.
    const auto lines = rig.lines.size();
    rig.answer(c.call, Answer::with(makeAccount()));
    EXPECT_EQ(rig.lines.size(), lines) << name;
    EXPECT_NE(rig.store->state().kind, AccountStore::State::Kind::signedIn) << name;
    // Every method answers again.
    rig.flow->continueWith(AuthProvider::email);
    EXPECT_EQ(rig.state().screen, Screen::email) << name;
  }
}

TEST(AuthFlowLinks, ALinkSignsInAndIsAResetLinkOnlyWithinAnHourOfTheRequest) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::chrono::seconds> resetAskedAgo;
    Answer answer;
    bool taken;
    bool signedIn;
    bool mustSetNewPassword;
    std::optional<AuthFlow::Notice> notice;
  };
  // The rows turn on two things, whether the link is taken and how old the reset note is. An age
  // of exactly 3600 s still counts, 3601 s does not, nor does a request 5 s in the future. A new
  // password is asked for only if the sign-in also succeeds, so the offline and refused rows leave
  // it false despite a 10 s old note.
  const std::vector<Case> cases{
      {"not a callback", "https://example.com/?code=abc", 10s, Answer::ok(), false, false, false, std::nullopt},
      {"another host of the scheme", "mactavrin://elsewhere?code=abc", 10s, Answer::ok(), false, false, false,
       std::nullopt},
      {"a sign-in link", callback, std::nullopt, Answer::with(makeAccount()), true, true, false, std::nullopt},
      {"a reset link", callback, 10s, Answer::with(makeAccount()), true, true, true, std::nullopt},
      {"a reset link at the hour", callback, 3600s, Answer::with(makeAccount()), true, true, true, std::nullopt},
      {"a reset link past the hour", callback, 3601s, Answer::with(makeAccount()), true, true, false, std::nullopt},
      {"a reset asked for later than now", callback, -5s, Answer::with(makeAccount()), true, true, false,
       std::nullopt},
      {"offline", callback, 10s, Answer::fail(AuthFailure::offline), true, false, false, AuthFlow::Notice::offline()},
      {"refused", callback, 10s, Answer::fail(AuthFailure::invalidOrExpiredCode), true, false, false,
       AuthFlow::Notice::failed(AuthProvider::email)},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.resetAskedAgo) rig.marker().markRequested(rig.clock.wallNow() - *c.resetAskedAgo);
    EXPECT_EQ(rig.flow->handleEmailLink(c.url), c.taken) << c.name;
    if (!c.taken) {
      EXPECT_EQ(rig.state().screen, Screen::welcome) << c.name;
      EXPECT_EQ(rig.service.count("completeSignIn"), 0) << c.name;
      // The 10 s old note written above is still there: a link that is not taken must not use it
      // up, or the real reset link coming later would pass for a plain sign-in.
      EXPECT_TRUE(rig.defaults->real(PasswordRecoveryMarker::key)) << c.name << ": the note must stay";
      continue;
    }
    // The screen changes within handleEmailLink itself, before the loop runs or the service
    // answers.
    EXPECT_EQ(rig.state().screen, Screen::completingLink) << c.name;
    rig.answer("completeSignIn", c.answer);
    EXPECT_EQ(rig.state().screen, Screen::welcome) << c.name;
    EXPECT_EQ(rig.store->state().kind == AccountStore::State::Kind::signedIn, c.signedIn) << c.name;
    EXPECT_EQ(rig.store->mustSetNewPassword(), c.mustSetNewPassword) << c.name;
    EXPECT_EQ(rig.state().notice, c.notice) << c.name;
    // The note is gone either way: a second link is never a reset link.
    EXPECT_FALSE(rig.defaults->real(PasswordRecoveryMarker::key)) << c.name;
  }
}

TEST(PasswordRecoveryNote, OnlyARequestOfTheLastHourCountsAndTheNoteGoesOnReading) {
  struct Case {
    const char* name;
    std::function<void(platform::UserDefaults&, platform::WallClock::time_point now)> store;
    bool recent;
  };
  const auto seconds = [](platform::WallClock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  };
  // Both ends of the window are tested: a note of this very moment and one of exactly 3600 s ago
  // count, 3601 s ago and 1 s ahead do not. A string or a zero reads as no recent request.
  const std::vector<Case> cases{
      {"none", [](platform::UserDefaults&, auto) {}, false},
      {"not a number", [](platform::UserDefaults& d, auto) { (void)d.setString(PasswordRecoveryMarker::key, "soon"); },
       false},
      {"zero", [](platform::UserDefaults& d, auto) { (void)d.setReal(PasswordRecoveryMarker::key, 0); }, false},
      {"now", [&](platform::UserDefaults& d, auto now) { (void)d.setReal(PasswordRecoveryMarker::key, seconds(now)); },
       true},
      {"an hour ago", [&](platform::UserDefaults& d, auto now) {
         (void)d.setReal(PasswordRecoveryMarker::key, seconds(now) - 3600);
       }, true},
      {"an hour and a second ago", [&](platform::UserDefaults& d, auto now) {
         (void)d.setReal(PasswordRecoveryMarker::key, seconds(now) - 3601);
       }, false},
      {"in the future", [&](platform::UserDefaults& d, auto now) {
         (void)d.setReal(PasswordRecoveryMarker::key, seconds(now) + 1);
       }, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    const auto now = rig.clock.wallNow();
    c.store(*rig.defaults, now);
    // Consuming uses the note up, so the second call is false even in the rows where the first was
    // true.
    EXPECT_EQ(rig.marker().consume(now), c.recent) << c.name;
    EXPECT_FALSE(rig.marker().consume(now)) << c.name << ": read twice";
  }
}

TEST(PasswordSignIn, EachRefusalShowsItsOwnErrorAndASuccessSignsIn) {
  using E = PasswordSignInFlow::InlineError;
  struct Case {
    Answer answer;
    std::optional<E> error;
    // Only wrong credentials count here; the other refusals say nothing about the password and
    // leave it at 0.
    int incorrect;
    bool signedIn;
  };
  const std::vector<Case> cases{
      {Answer::fail(AuthFailure::invalidCredentials), E::incorrect, 1, false},
      {Answer::fail(AuthFailure::emailNotConfirmed), E::notConfirmed, 0, false},
      {Answer::fail(AuthFailure::rateLimited), E::rateLimited, 0, false},
      {Answer::fail(AuthFailure::offline), E::offline, 0, false},
      {Answer::fail(AuthFailure::failed), E::failed, 0, false},
      {Answer::with(makeAccount()), std::nullopt, 0, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    PasswordSignInFlow flow(rig.io.get_executor(), address, rig.service, rig.store, rig.marker(),
                            rig.clock, {60}, [](const std::string&) {});
    flow.setPassword("correct horse battery");
    flow.signIn();
    rig.answer("signIn", c.answer);
    EXPECT_EQ(flow.state().error, c.error);
    EXPECT_EQ(flow.state().incorrectAttempts, c.incorrect);
    EXPECT_EQ(rig.store->state().kind == AccountStore::State::Kind::signedIn, c.signedIn);
    EXPECT_FALSE(flow.state().isSigningIn);
    if (c.signedIn) {
      EXPECT_TRUE(flow.state().password.empty()) << "the password is not kept";
    }
  }
}

TEST(PasswordSignIn, AResetLinkIsAskedForAgainOnlyAfterSixtySecondsAndLeavesTheNote) {
  Rig rig;
  PasswordSignInFlow flow(rig.io.get_executor(), address, rig.service, rig.store, rig.marker(),
                          rig.clock, {60}, [](const std::string&) {});
  flow.openReset();
  flow.sendReset();
  rig.answer("sendPasswordReset", Answer::ok());
  const auto sentAt = rig.clock.wallNow();
  EXPECT_EQ(flow.state().screen, PasswordSignInFlow::Screen::resetSent);
  EXPECT_EQ(flow.state().resetAvailableAt, sentAt + 60s);
  // Consuming here shows that the flow wrote the note but also removes it, so the next line puts
  // it back.
  EXPECT_TRUE(rig.marker().consume(sentAt + 10s)) << "the link that comes back is a reset link";
  rig.marker().markRequested(sentAt);

  // The advances add up: 30 s and 59 s after the first request are too early, 60 s is not. The
  // counts include that first request.
  struct Step {
    std::chrono::seconds advance;
    int requests;
  };
  for (const auto& step : std::vector<Step>{{30s, 1}, {29s, 1}, {1s, 2}}) {
    rig.timers.advance(step.advance);
    flow.resendReset();
    rig.settle();
    EXPECT_EQ(rig.service.count("sendPasswordReset"), step.requests);
  }
  // Too soon for the backend: the wait starts again from its answer.
  rig.timers.advance(3s);
  // The request sent at 60 s is still open and is refused at 63 s, so the next one is open at 123
  // s.
  const auto answeredAt = rig.clock.wallNow();
  rig.answer("sendPasswordReset", Answer::fail(AuthFailure::rateLimited));
  EXPECT_EQ(flow.state().resetAvailableAt, answeredAt + 60s);
  EXPECT_FALSE(flow.state().resetError);
}

TEST(SetNewPassword, SavingClearsTheRequestAndEachRefusalShowsItsError) {
  using E = SetNewPasswordFlow::InlineError;
  struct Case {
    std::string password;
    std::optional<Answer> answer;  // none: never sent
    std::optional<E> error;
    bool saved;
  };
  // The first password has 11 characters and the second 12, which is enough to be sent. The short
  // one never reaches the service and shows no error. Too many requests has no error of its own
  // here and appears as failed, unlike in the password sign-in.
  const std::vector<Case> cases{
      {"elevenchars", std::nullopt, std::nullopt, false},
      {"twelve chars", Answer::ok(), std::nullopt, true},
      {"twelve chars", Answer::fail(AuthFailure::weakPassword), E::weak, false},
      {"twelve chars", Answer::fail(AuthFailure::sessionInvalid), E::sessionEnded, false},
      {"twelve chars", Answer::fail(AuthFailure::offline), E::offline, false},
      {"twelve chars", Answer::fail(AuthFailure::rateLimited), E::failed, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Puts the store where a reset link leaves it: signed in, with a new password still to be set.
    rig.store->didSignIn(makeAccount());
    rig.store->beginPasswordRecovery();
    ASSERT_TRUE(rig.store->mustSetNewPassword());
    auto flow = SetNewPasswordFlow::make(rig.io.get_executor(), rig.service, rig.store, [](const std::string&) {});
    flow->setPassword(c.password);
    flow->save();
    rig.settle();
    EXPECT_EQ(rig.service.count("updatePassword"), c.answer ? 1 : 0) << c.password;
    if (c.answer) rig.answer("updatePassword", *c.answer);
    EXPECT_EQ(flow->state().error, c.error) << c.password;
    EXPECT_EQ(flow->state().saved, c.saved) << c.password;
    // The demand for a new password goes away only with a saved one; after a refusal it stays, so
    // the owner can try again.
    EXPECT_EQ(rig.store->mustSetNewPassword(), !c.saved) << c.password;
    EXPECT_FALSE(flow->isRunning());
  }
}

}  // namespace

namespace {

TEST(AuthFlowPassword, ThePasswordScreensStepsAreMirroredOnceTheyHappened) {
  using P = PasswordSignInFlow::Screen;
  struct Step {
    const char* name;
    std::function<void(PasswordSignInFlow&)> act;
    std::optional<Answer> reset;
    P screen;
  };
  // The steps run on one rig in this order, each from the screen the one before left.
  const std::vector<Step> steps{
      {"open reset", [](PasswordSignInFlow& p) { p.openReset(); }, std::nullopt, P::resetPassword},
      {"send reset", [](PasswordSignInFlow& p) { p.sendReset(); }, Answer::ok(), P::resetSent},
      {"back to sign in", [](PasswordSignInFlow& p) { p.backToSignIn(); }, std::nullopt, P::signIn},
  };
  Rig rig;
  rig.flow->continueWith(AuthProvider::email);
  rig.flow->setEmailInput(address);
  rig.flow->openPassword();
  // The steps below call this nested flow directly and not through AuthFlow, so the outer state
  // has to follow changes it did not make.
  ASSERT_TRUE(rig.flow->password());
  EXPECT_EQ(rig.state().passwordScreen, P::signIn);
  for (const auto& step : steps) {
    // As the window's actions do: on the host thread's own loop.
    boost::asio::post(rig.io, [&] { step.act(*rig.flow->password()); });
    // The posted action holds step by reference, so it has to run before the loop goes on to the
    // next one.
    rig.settle();
    // Only sending the reset waits for the service; the other two steps are complete once the loop
    // is idle.
    if (step.reset) rig.answer("sendPasswordReset", *step.reset);
    EXPECT_EQ(rig.flow->password()->state().screen, step.screen) << step.name;
    EXPECT_EQ(rig.state().passwordScreen, step.screen) << step.name << ": the window would show another screen";
  }
}

}  // namespace
