// The stored session is renewed ahead of its expiry without anybody asking,
// and a session the backend no longer renews is reported as ended.
#include <gtest/gtest.h>

#include "account_backend/backend_fixture.hpp"
#include "platform/timers.hpp"

namespace {

using namespace backendtest;
using Service = account::SupabaseAccountAuthService;
using std::chrono::seconds;

// The table pins each branch of the delay: 50 s left gives 25 s, so the next look falls with 25 s
// to go, inside the margin. The floor of 1 s shows at 2 s left and at 100 s past expiry, and a
// failed renewal gives 5 s whatever time is left.
TEST(AutomaticRefreshDelay, RenewsAheadOfTheMarginButNeverInALoop) {
  struct Case {
    const char* what;
    // Seconds relative to `now`; negative means already expired, nullopt means nothing is stored.
    std::optional<std::int64_t> expiresIn;
    bool lastFailed;
    seconds delay;
  };
  const Case cases[] = {
      {"no session: looks again later", std::nullopt, false, seconds(30)},
      {"an hour left: looks again within the longest wait", 3600, false, seconds(30)},
      {"50 s left: wakes as the 30-s margin begins", 50, false, seconds(25)},
      {"10-s session: half its time, not at once", 10, false, seconds(5)},
      {"2-s session: half its time", 2, false, seconds(1)},
      {"already expired: soon, but not at once", -100, false, seconds(1)},
      {"after a failed renewal: a pause", 3600, true, seconds(5)},
      {"after a failed renewal of an expired one: the same pause", -5, true, seconds(5)},
  };
  const std::int64_t now = 1'800'000'000;
  for (const auto& c : cases) {
    // The function takes an absolute time, so 50 becomes 1'800'000'050 and -100 becomes
    // 1'799'999'900.
    const auto expiresAt = c.expiresIn ? std::optional(now + *c.expiresIn) : std::nullopt;
    EXPECT_EQ(Service::automaticRefreshDelay(expiresAt, now, c.lastFailed), c.delay) << c.what;
  }
}

struct AutomaticRefresh : BackendFixture {
  platform::SystemTimers timers;
  // Built after the base members and `timers`, since it takes the executor, the client and a
  // pointer to the timers.
  std::shared_ptr<Service> service = std::make_shared<Service>(
      configuration(), Service::Dependencies{io.get_executor(), clock, https, storage(), nullptr, &timers});

  ~AutomaticRefresh() override {
    service.reset();
    for (int i = 0; i < 10; ++i) drain(io);
  }

  // Reads the Keychain beneath the service. A failed read, a missing item and an unparsable
  // session all come back as nullopt.
  std::optional<std::string> storedRefreshToken() {
    auto bytes = storage().retrieve(Service::sessionKey);
    if (!bytes || !*bytes) return std::nullopt;
    auto session = account::parseSession(protocol::toString(**bytes), 0);
    if (!session) return std::nullopt;
    return session->refreshToken;
  }

  // Runs the loop until `done` holds or 15 s went by.
  template <typename Done>
  bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(15);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Once the loop has run out of work it counts as stopped, and without a restart run_for
      // would return at once.
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return done();
  }
};

TEST_F(AutomaticRefresh, ASessionIsRenewedUnaskedAndOneRevokedAtTheBackendEnds) {
  server->addUser("ann@example.com", "secret words");
  server->setSessionLifetime(seconds(2));
  auto signedIn = runToEnd(io, service->signIn("ann@example.com", "secret words"));
  ASSERT_TRUE(signedIn && *signedIn);
  const auto first = storedRefreshToken();
  ASSERT_TRUE(first);

  Service::startAutomaticRefresh(service);
  // Asking for a count of 2 makes a loop that fires once and never arms itself again fail here.
  ASSERT_TRUE(runUntil([&] { return server->refreshCount() >= 2; }));
  const auto renewed = storedRefreshToken();
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *first);
  EXPECT_TRUE(service->storedAccount());

  // Revoked at the backend: the next renewal is refused, the stored session
  // goes and its end is announced.
  auto ended = service->sessionEnded();
  bool endedSeen = false;
  // The stream and the flag go in as parameters, which live in the coroutine's frame; captures
  // would die with the temporary lambda while pop() still waits.
  boost::asio::co_spawn(
      io,
      [](account::SessionEndedStream stream, bool& seen) -> boost::asio::awaitable<void> {
        if (co_await stream.pop()) seen = true;
      }(ended, endedSeen),
      boost::asio::detached);
  server->revokeSessions("ann@example.com");
  ASSERT_TRUE(runUntil([&] { return endedSeen; }));
  EXPECT_FALSE(service->storedAccount());
}

TEST_F(AutomaticRefresh, ALostNetworkKeepsTheSession) {
  server->addUser("ann@example.com", "secret words");
  server->setSessionLifetime(seconds(2));
  auto signedIn = runToEnd(io, service->signIn("ann@example.com", "secret words"));
  ASSERT_TRUE(signedIn && *signedIn);
  Service::startAutomaticRefresh(service);
  server->stop();
  // Long enough for several tries.
  const auto until = std::chrono::steady_clock::now() + seconds(4);
  // Used as a timed run of 4 s, so its result is not needed. The 2-s session has expired by then,
  // and the account must still be there.
  runUntil([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_TRUE(service->storedAccount());
}

}  // namespace
