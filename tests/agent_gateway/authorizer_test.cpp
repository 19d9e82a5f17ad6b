// The gateway authorizer against the TLS fake on virtual time: the first
// token and its renewal, the agent's own requests, re-registration when the
// backend lost the Mac, and the revoke at sign-out.
#include <gtest/gtest.h>

#include "account_backend/backend_fixture.hpp"
#include "agent/agent_gateway_authorizer.hpp"
#include "agent_gateway/gateway_backend.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace backendtest;
using namespace std::chrono_literals;
using State = agent::AgentGatewayAuthorizerState;

// An empty optional is recorded like a token, so the size counts withdrawals too and back() shows
// what the agent was told last.
struct RecordingSink final : agent::AgentCredentialSink {
  void setGatewayToken(std::optional<agent::AgentGatewayToken> token) override { tokens.push_back(token); }
  std::vector<std::optional<agent::AgentGatewayToken>> tokens;
};

// Two clocks are at work here. Requests to the fake take real time and are waited for with
// until(), while renewals and retries hang on vclock and move only when a test calls
// timers.advance(). Members are built in the order they are declared, so vclock must stay above
// timers and plane, which take it in their constructors.
struct Authorizer : BackendFixture {
  Authorizer() {
    backendState.install(*server);
    vclock.setWall(platform::WallClock::time_point(std::chrono::seconds(start)));
    // The installed routes answer 401 to a bearer token that is not in accounts, so this entry has
    // to exist before a test calls start().
    backendState.accounts[accessToken] = account;
    backendState.expiresAt = start + 3600;
    // The closing nullptr leaves session renewal out, which is why a 401 leads straight to
    // signInNeeded in the last test.
    authorizer = agent::AgentGatewayAuthorizer::make(agent::AgentGatewayAuthorizer::Dependencies{
        io.get_executor(), timers, plane, keys, sink,
        [this]() -> boost::asio::awaitable<std::optional<std::string>> { co_return accessToken; }, nullptr});
    authorizer->onStateChange = [this](const State& s) { states.push_back(s); };
  }
  // The authorizer goes first, then io gets ten more rounds, so work it left behind can finish
  // while sink, states and backendState still exist. Members are destroyed only after this body,
  // and the callbacks hold a plain this.
  ~Authorizer() override {
    authorizer.reset();
    for (int i = 0; i < 10; ++i) drain(io);
  }
  // Runs io in slices of 5 ms until done() holds or the real-time limit passes; virtual time
  // stands still meanwhile. restart() is needed in each round because an Asio context that ran out
  // of work stays stopped, and run_for() would then return at once.
  template <typename F>
  bool until(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(5ms);
      if (done()) return true;
    }
    return done();
  }
  // The condition never holds, so this spends the full 200 ms of real time. Tests call it before
  // checking that something did not happen, to give an unwanted request the chance to show up.
  void settle() { until([] { return false; }, 200ms); }
  std::size_t count(const std::string& path) const { return server->requestCount(path); }

  static constexpr std::int64_t start = 1'800'000'000;
  support::CapturingLogSink log;
  gatewaytest::GatewayBackend backendState;
  support::VirtualClock vclock;
  support::VirtualTimers timers{io, vclock};
  std::shared_ptr<agent::AgentGatewayControlPlane> plane = std::make_shared<agent::AgentGatewayControlPlane>(
      server->host(), backend::FakeBackend::publishableKey, https, vclock);
  std::shared_ptr<agent::KeychainAgentGatewayKeys> keys = std::make_shared<agent::KeychainAgentGatewayKeys>(
      security::KeychainStore(std::string(agent::gatewayKeyService), std::nullopt, keychain),
      security::KeychainStore(std::string(agent::gatewayStateService), std::nullopt, keychain));
  RecordingSink sink;
  std::shared_ptr<agent::AgentGatewayAuthorizer> authorizer;
  std::vector<State> states;
  protocol::Uuid account = protocol::Uuid::random();
  const std::string accessToken = "access-token-secret";
};

const std::string tokenPath = "/functions/v1/agent-token";
const std::string registerPath = "/functions/v1/agent-register";

// The timeline in virtual seconds after start: the token expires at 3600, so its renewal is due at
// 3480. That one brings a token ending at 3580, which is renewed at 3510.
TEST_F(Authorizer, RegistersOnceDeliversAndRenewsTwoMinutesBeforeExpiry) {
  authorizer->start(agent::lowercaseUUID(account));
  ASSERT_TRUE(until([&] { return authorizer->state().kind == State::Kind::authorized; })) << states.size();
  EXPECT_EQ(authorizer->state(), (State{State::Kind::authorized, start + 3600}));
  EXPECT_EQ(sink.tokens.back(), (agent::AgentGatewayToken{"gw-token-secret", start + 3600}));
  EXPECT_EQ(states.front(), State::of(State::Kind::authorizing));
  EXPECT_EQ(count(registerPath), 1u);

  // The agent's requests: a fresh token is handed again; "rejected" fetches.
  authorizer->credentialNeeded("missing");
  // No turn of io lies between the call and this check, so the second delivery has to happen
  // inside credentialNeeded() itself.
  EXPECT_EQ(sink.tokens.size(), 2u);
  EXPECT_EQ(count(tokenPath), 1u);

  // One second short of 3600 - 120 = 3480, so the request count must still be 1.
  timers.advance(3479s);
  settle();
  EXPECT_EQ(count(tokenPath), 1u);
  // The token route reads expiresAt when it answers, so the new value must be in place before the
  // timer fires. Two minutes before this expiry is start + 3460, already past at start + 3480, so
  // only the shortest wait can apply.
  backendState.expiresAt = start + 3480 + 100;
  timers.advance(1s);
  ASSERT_TRUE(until([&] { return count(tokenPath) == 2 && sink.tokens.size() == 3; }));
  EXPECT_EQ(count(registerPath), 1u);
  // A token with 100 s left is renewed after the shortest wait, 30 s.
  timers.advance(29s);
  settle();
  EXPECT_EQ(count(tokenPath), 2u);
  timers.advance(1s);
  ASSERT_TRUE(until([&] { return count(tokenPath) == 3; }));

  // The token in hand has not expired by the clock, yet "rejected" fetches a new one instead of
  // delivering the same one again as "missing" did.
  authorizer->credentialNeeded("rejected");
  ASSERT_TRUE(until([&] { return count(tokenPath) == 4; }));
  // The agent cannot make the host ask again and again.
  authorizer->credentialNeeded("rejected");
  // Virtual time has not moved since the fetch before, so both repeats fall close behind it and
  // the count stays at 4.
  authorizer->credentialNeeded("rejected");
  settle();
  EXPECT_EQ(count(tokenPath), 4u);
  EXPECT_TRUE(backendState.badSignatures.empty());

  // Sign-out revokes the registration and deletes the keys.
  const auto macID = keys->macID(account);
  // The ID is read before sign-out because signOut() removes it from the key store, and the revoke
  // request below is compared with it.
  ASSERT_TRUE(macID);
  bool done = false;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    co_await authorizer->signOut(true);
    done = true;
  }, boost::asio::detached);
  ASSERT_TRUE(until([&] { return done; }));
  // The request carries the lowercase form of the ID, whatever form the backend used when it
  // handed the ID out. at(0) throws if no revoke was sent, which also fails the test.
  EXPECT_EQ(server->requests("/rest/v1/rpc/agent_revoke_mac").at(0).json()["p_mac_id"], agent::lowercaseUUID(*macID));
  EXPECT_FALSE(keys->macID(account));
  EXPECT_EQ(authorizer->state(), State::of(State::Kind::inactive));
  EXPECT_EQ(sink.tokens.back(), std::nullopt);
  // The log holds the whole run by now, so this covers registration, renewals, the rejected token
  // and the revoke.
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find(accessToken), std::string::npos);
    EXPECT_EQ(record.message.find("gw-token-secret"), std::string::npos);
  }
}

TEST_F(Authorizer, ThreeLostRegistrationsAreRedoneAtOnceWithNewKeysTheFourthBacksOff) {
  // Just the token route is scripted; registrations still reach the installed route and succeed.
  // Each 404 says the Mac is unknown, so the run is register, 404, four times over: the first
  // registration and three repeats. The fifth token request gets the installed route's answer.
  server->script("POST", tokenPath, backend::Answer::empty(404), 4);
  authorizer->start(agent::lowercaseUUID(account));
  ASSERT_TRUE(until([&] { return authorizer->state().kind == State::Kind::retrying; }));
  settle();
  EXPECT_EQ(count(registerPath), 4u);
  // Equal keys would collapse in the set, so a size of 4 proves that each registration made a new
  // key pair.
  std::set<std::string> publicKeys;
  for (const auto& request : server->requests(registerPath)) publicKeys.insert(request.json()["agent_public_key"]);
  EXPECT_EQ(publicKeys.size(), 4u);
  // The fourth registration is kept through the wait. The retry asks for a token with this same
  // Mac ID, so the register count stays at 4 and the ID is unchanged at the end.
  const auto kept = keys->macID(account);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(log.contains("gateway", platform::LogLevel::notice, "gateway: authorization failed; retrying in 2 s"));

  // The wait is checked to the millisecond: nothing is sent at 1999 ms, and the retry goes out at
  // 2000 ms.
  timers.advance(1999ms);
  settle();
  EXPECT_EQ(count(tokenPath), 4u);
  timers.advance(1ms);
  ASSERT_TRUE(until([&] { return authorizer->state().kind == State::Kind::authorized; }));
  EXPECT_EQ(count(registerPath), 4u);
  EXPECT_EQ(keys->macID(account), kept);
}

TEST_F(Authorizer, ARefusedSessionWithoutRenewalNeedsSignInAndFailuresBackOffUpTo256) {
  int ended = 0;
  authorizer->onSessionEnded = [&] { ++ended; };
  // Nine failures match the nine delays below: the wait doubles from 2 s to 256 s and then stays
  // there. The tenth request reaches the installed route and is authorized.
  server->script("POST", tokenPath, backend::Answer::empty(500), 9);
  authorizer->start(agent::lowercaseUUID(account));
  for (long delay : {2L, 4L, 8L, 16L, 32L, 64L, 128L, 256L, 256L}) {
    ASSERT_TRUE(until([&] {
      return log.contains("gateway", platform::LogLevel::notice,
                          "gateway: authorization failed; retrying in " + std::to_string(delay) + " s");
    })) << delay;
    // The log has to be emptied before time moves on. The 256 s message comes twice, and an old
    // copy would satisfy the second wait before the new timer was set.
    log.clear();
    timers.advance(std::chrono::seconds(delay));
  }
  ASSERT_TRUE(until([&] { return authorizer->state().kind == State::Kind::authorized; }));

  // One 401 is enough: the authorizer reports the end of the session once and stops running
  // instead of backing off as it did for 500.
  server->script("POST", tokenPath, backend::Answer::empty(401));
  authorizer->credentialNeeded("rejected");
  ASSERT_TRUE(until([&] { return authorizer->state().kind == State::Kind::signInNeeded; }));
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(authorizer->isRunning());
}

}  // namespace
