#include "session/lock_screen_sign_in.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

using namespace std::chrono_literals;
using app::SignInOutcome;
using platform::LogLevel;
using protocol::MessageKind;

namespace {

const protocol::Uuid phone = *protocol::Uuid::parse("6F1C2B9E-0D34-4A77-9A51-2E8C1B0F7D42");

// The flow never looks inside a channel, so tests tell phones apart by
// tokens that stand in for them.
std::shared_ptr<security::SecureChannel> channelToken(int& tag) {
  return std::shared_ptr<security::SecureChannel>(std::shared_ptr<void>(),
                                                  reinterpret_cast<security::SecureChannel*>(&tag));
}

struct FakeHost final : session::SignInHost {
  bool lidIsClosed() override { return lidClosed; }
  app::SignInFacts signInFacts() override { return facts; }
  std::optional<protocol::MacStatusPayload>& storedMacStatus() override { return status; }
  void evaluateLidSession(std::string_view reason) override { lidEvaluations.emplace_back(reason); }
  bool hasControlRoute(const protocol::Uuid& device) override { return routes.contains(device.uuidString()); }
  boost::asio::awaitable<bool> sendToPhone(std::shared_ptr<security::SecureChannel> channel,
                                           protocol::ProtocolMessage message) override {
    sent.push_back({channel.get(), std::move(message)});
    co_return !failSends;
  }

  struct Sent {
    security::SecureChannel* channel;
    protocol::ProtocolMessage message;
  };
  std::vector<protocol::LockScreenSignInResultPayload> results() const {
    std::vector<protocol::LockScreenSignInResultPayload> out;
    for (const auto& s : sent)
      if (auto* r = s.message.payloadAs<protocol::LockScreenSignInResultPayload>()) out.push_back(*r);
    return out;
  }
  std::vector<MessageKind> kinds() const {
    std::vector<MessageKind> out;
    for (const auto& s : sent) out.push_back(s.message.kind);
    return out;
  }

  bool lidClosed = false;
  app::SignInFacts facts{true, true, true, true};
  std::optional<protocol::MacStatusPayload> status;
  std::vector<std::string> lidEvaluations;
  std::set<std::string> routes;
  bool failSends = false;
  std::vector<Sent> sent;
};

// Takes `typingTime` of virtual time and answers the scripted outcome.
struct FakeTyper final : session::PasswordTyper {
  explicit FakeTyper(platform::Timers& timers) : timers(timers) {}
  boost::asio::awaitable<SignInOutcome> typePassword(security::crypto::SecretBytes secret) override {
    received.push_back(secret.copyBytes());
    auto sleeping = timers.sleepFor(typingTime);
    const auto slept = co_await std::move(sleeping);
    static_cast<void>(slept);
    co_return outcome;
  }
  platform::Timers& timers;
  SignInOutcome outcome = SignInOutcome::unlocked;
  std::chrono::milliseconds typingTime = 2s;
  std::vector<protocol::Bytes> received;
};

struct NoFacts final : session::RelockFacts {
  bool phoneIsBack(const protocol::Uuid&) override { return false; }
  bool agentTaskRunning() override { return false; }
  std::optional<platform::WallClock::time_point> lastRemoteInputApplied() override { return std::nullopt; }
  double localIdleSeconds() override { return 1e9; }
};

struct NeverLocked final : app::SessionLockState {
  bool lidClosed() override { return false; }
  bool sessionOnConsole() override { return true; }
  bool screenLocked() override { return false; }
  std::expected<void, std::string> lock() override { return {}; }
  void declareUserActivity() override {}
};

protocol::Bytes bytesOf(std::string_view text) { return protocol::Bytes(text.begin(), text.end()); }

struct SignInFlow : ::testing::Test {
  support::CapturingLogSink log;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  FakeHost host;
  FakeTyper typer{timers};
  NoFacts relockFacts;
  NeverLocked lockState;
  session::RelockAfterSignIn relock{io.get_executor(), timers, lockState, relockFacts};
  session::LockScreenSignInFlow flow{io.get_executor(), timers, host, typer, relock};
  int phoneTag = 0;

  protocol::LockScreenSignInRequestPayload request(std::string_view secret = "hunter2") {
    return {protocol::Uuid::random(), bytesOf(secret)};
  }
  // Sends one request; its secret must be gone once the call returns.
  protocol::Uuid signIn(protocol::LockScreenSignInRequestPayload r) {
    flow.handleLockScreenSignIn(r, phone, channelToken(phoneTag));
    EXPECT_TRUE(r.secret.empty());
    timers.runUntilIdle();
    return r.requestID;
  }
  bool logged(std::string_view prefix) const { return log.contains("Security", LogLevel::notice, prefix); }
};

TEST_F(SignInFlow, LidClosedPatchesAndResendsTheStatusFirst) {
  host.lidClosed = true;
  host.status = protocol::MacStatusPayload{};
  host.status->lockScreenSignIn = true;
  host.status->accessibility = true;
  const auto id = signIn(request());

  ASSERT_EQ(host.kinds(), (std::vector{MessageKind::macStatus, MessageKind::lockScreenSignInResult}));
  const auto* status = host.sent[0].message.payloadAs<protocol::MacStatusPayload>();
  EXPECT_FALSE(status->lockScreenSignIn);
  EXPECT_TRUE(status->lidClosed);
  EXPECT_TRUE(status->accessibility);
  EXPECT_EQ(host.status, *status);  // stays patched
  for (const auto& s : host.sent) EXPECT_EQ(s.channel, reinterpret_cast<security::SecureChannel*>(&phoneTag));
  EXPECT_EQ(host.results(), (std::vector{protocol::LockScreenSignInResultPayload{id, SignInOutcome::lidClosed, 0}}));
  EXPECT_EQ(flow.policy(), app::LockScreenSignInPolicy{});
  EXPECT_TRUE(typer.received.empty());
  EXPECT_TRUE(logged("Lock screen sign-in from 6F1C2B9E-0D34-4A77-9A51-2E8C1B0F7D42: refused (lid closed)"));

  // Nothing was counted: opening the lid admits at once.
  host.lidClosed = false;
  host.sent.clear();
  signIn(request());
  EXPECT_EQ(typer.received.size(), 1u);
}

TEST_F(SignInFlow, LidClosedWithoutAStoredReportSendsOnlyTheResult) {
  host.lidClosed = true;
  signIn(request());
  EXPECT_EQ(host.kinds(), std::vector{MessageKind::lockScreenSignInResult});
}

TEST_F(SignInFlow, UnlockedWhileConnectedRecordsThePhoneWithoutARelock) {
  host.routes.insert(phone.uuidString());
  const auto id = signIn(request("pässwörd"));
  EXPECT_TRUE(host.sent.empty());  // still typing
  EXPECT_EQ(host.lidEvaluations, std::vector<std::string>{"sign-in"});
  ASSERT_EQ(typer.received.size(), 1u);
  EXPECT_EQ(typer.received[0], bytesOf("pässwörd"));
  EXPECT_TRUE(flow.policy().running);

  timers.advance(2s);
  EXPECT_EQ(host.results(), (std::vector{protocol::LockScreenSignInResultPayload{id, SignInOutcome::unlocked, 0}}));
  EXPECT_FALSE(flow.policy().running);
  EXPECT_EQ(relock.signedInDevice(), phone);
  EXPECT_FALSE(relock.relockPending());
  EXPECT_TRUE(logged("Lock screen sign-in from 6F1C2B9E-0D34-4A77-9A51-2E8C1B0F7D42: started"));
  EXPECT_TRUE(logged("Lock screen sign-in from 6F1C2B9E-0D34-4A77-9A51-2E8C1B0F7D42: unlocked"));
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("pässwörd"), std::string::npos);
}

TEST_F(SignInFlow, UnlockedAfterThePhoneLeftStartsTheRelockAtOnce) {
  signIn(request());
  timers.advance(2s);
  EXPECT_EQ(relock.signedInDevice(), phone);
  EXPECT_TRUE(relock.relockPending());
}

TEST_F(SignInFlow, TypingOutcomesAndTheirFailures) {
  struct Case {
    SignInOutcome outcome;
    std::size_t failures;
  };
  for (auto c : {Case{SignInOutcome::stillLocked, 1}, Case{SignInOutcome::notReady, 1},
                 Case{SignInOutcome::notLocked, 0}, Case{SignInOutcome::invalid, 0}}) {
    SCOPED_TRACE(protocol::describe(c.outcome));
    host.sent.clear();
    typer.outcome = c.outcome;
    const auto before = flow.policy().failures.size();
    const auto id = signIn(request());
    timers.advance(2s);
    EXPECT_EQ(host.results(), (std::vector{protocol::LockScreenSignInResultPayload{id, c.outcome, 0}}));
    EXPECT_EQ(flow.policy().failures.size() - before, c.failures);
    EXPECT_FALSE(relock.signedInDevice());
  }
}

TEST_F(SignInFlow, LidClosingWhileTypingPatchesTheStatusBeforeTheResult) {
  host.status = protocol::MacStatusPayload{};
  host.status->lockScreenSignIn = true;
  typer.outcome = SignInOutcome::lidClosed;
  signIn(request());
  timers.advance(2s);
  EXPECT_EQ(host.kinds(), (std::vector{MessageKind::macStatus, MessageKind::lockScreenSignInResult}));
  EXPECT_TRUE(host.status->lidClosed);
  EXPECT_FALSE(host.status->lockScreenSignIn);
}

TEST_F(SignInFlow, RefusalsAnswerAtOnceAndWipeTheSecret) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setUp;
    std::string secret;
    SignInOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"disabled", [](FakeHost& h) { h.facts.enabled = false; }, "pw", SignInOutcome::unavailable},
      {"no input permission", [](FakeHost& h) { h.facts.accessibilityTrusted = false; }, "pw",
       SignInOutcome::unavailable},
      {"not locked", [](FakeHost& h) { h.facts.consoleScreenLocked = false; }, "pw", SignInOutcome::notLocked},
      {"invalid secret", [](FakeHost&) {}, "pw\n", SignInOutcome::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost h;
    c.setUp(h);
    session::LockScreenSignInFlow f{io.get_executor(), timers, h, typer, relock};
    auto r = request(c.secret);
    f.handleLockScreenSignIn(r, phone, channelToken(phoneTag));
    EXPECT_TRUE(r.secret.empty());
    timers.runUntilIdle();
    EXPECT_EQ(h.results(), (std::vector{protocol::LockScreenSignInResultPayload{r.requestID, c.outcome, 0}}));
    EXPECT_TRUE(h.lidEvaluations.empty());
  }
  EXPECT_TRUE(typer.received.empty());
}

TEST_F(SignInFlow, BusyWhileTypingAndRateLimitedWithItsDelay) {
  typer.typingTime = 500ms;
  signIn(request());
  host.sent.clear();
  const auto second = signIn(request());
  EXPECT_EQ(host.results(), (std::vector{protocol::LockScreenSignInResultPayload{second, SignInOutcome::busy, 0}}));
  EXPECT_TRUE(logged("Lock screen sign-in from 6F1C2B9E-0D34-4A77-9A51-2E8C1B0F7D42: refused (busy)"));
  timers.advance(500ms);

  // Right after the first one finished: too soon for the next.
  host.sent.clear();
  const auto third = signIn(request());
  ASSERT_EQ(host.results().size(), 1u);
  EXPECT_EQ(host.results()[0].requestID, third);
  EXPECT_EQ(host.results()[0].outcome, SignInOutcome::rateLimited);
  EXPECT_EQ(host.results()[0].retryAfterSeconds, 2u);
  EXPECT_EQ(typer.received.size(), 1u);
}

TEST_F(SignInFlow, SendFailuresChangeNothing) {
  host.failSends = true;
  host.status = protocol::MacStatusPayload{};
  typer.outcome = SignInOutcome::lidClosed;
  signIn(request());
  timers.advance(2s);
  EXPECT_EQ(host.kinds(), (std::vector{MessageKind::macStatus, MessageKind::lockScreenSignInResult}));
  EXPECT_FALSE(flow.policy().running);
}

TEST_F(SignInFlow, GoneBeforeTheTypingEndsSendsNothing) {
  auto owned = std::make_unique<session::LockScreenSignInFlow>(io.get_executor(), timers, host, typer, relock);
  auto r = request();
  owned->handleLockScreenSignIn(r, phone, channelToken(phoneTag));
  timers.runUntilIdle();
  owned.reset();
  timers.advance(5s);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_FALSE(relock.signedInDevice());
}

}  // namespace
