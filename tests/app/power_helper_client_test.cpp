// The power helper client against a fake helper on a private dbus-daemon.
#include "platform/linux/system_dbus/power_helper_client.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "support/capturing_log_sink.hpp"
#include "support/fake_power_helper.hpp"
#include "support/private_bus.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using platform::system_dbus::PowerHelperClient;
using platform::system_dbus::PowerHelperError;
using platform::system_dbus::describe;
using Requirement = app::PowerHelper::Requirement;

// Both the name the served helper claims on the bus and the name the client's requirement asks
// for; the two must match for a call to go out.
constexpr const char* helperName = "dev.tavrin.brennix.powerhelper";
using testsupport::FakeHelper;
using testsupport::ServedHelper;

struct HelperFixture : ::testing::Test {
  // Declared before the helper, so the helper is torn down while its bus still runs.
  testsupport::PrivateBus daemon;
  ServedHelper helper;
  FakeHelper& fake = helper.fake;

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests may assume a served
    // helper.
    if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_TRUE(helper.start(daemon.address(), helperName));
  }
  // The helper is served from this very process, so the bus reports the test's own user as the
  // owner of the name.
  Requirement ownedByMe() const { return {helperName, ::getuid()}; }

  // Turns the callback into a blocking call, which works because the client answers on a thread of
  // its own. The callback has to come exactly once: a second set_value would throw, and without a
  // first one get() would wait forever. `answer` is captured by reference and stays alive until
  // get() returns.
  static std::expected<app::PowerHelperReply, std::string> request(PowerHelperClient& client, bool external) {
    std::promise<std::expected<app::PowerHelperReply, std::string>> answer;
    client.requestSession(external, [&](auto result) { answer.set_value(result); });
    return answer.get_future().get();
  }
};

TEST_F(HelperFixture, RequestsAndStopsReachTheHelper) {
  PowerHelperClient client(ownedByMe(), daemon.address());
  // A refusal by the helper is still a successful reply that carries a code; the error side is for
  // calls that got no usable answer.
  fake.code = 2;
  auto reply = request(client, true);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (app::PowerHelperReply{2, 1800.5}));
  EXPECT_EQ(app::PowerHelper::statusName(reply->code), "refusedHeat");
  EXPECT_EQ(fake.lastExternal, 1);
  EXPECT_TRUE(client.stopSessionAndWait(false));
  EXPECT_EQ(fake.stops, 1);
  EXPECT_EQ(fake.lastExternal, 1) << "a stop is no request";
}

// Each case must fail with its own error, both for a request and for a stop. A wrong owner, a
// missing or malformed requirement and a name without an owner are told apart, so the message
// points to the actual cause.
TEST_F(HelperFixture, NoCallLeavesWithoutAPassingPeerCheck) {
  struct Case {
    const char* what;
    std::optional<Requirement> requirement;
    PowerHelperError error;
  };
  const Case cases[] = {
      {"another owner", Requirement{helperName, ::getuid() + 1}, PowerHelperError::untrustedPeer},
      {"root, the default", app::PowerHelper::requirement(), PowerHelperError::untrustedPeer},
      {"unconfigured", std::nullopt, PowerHelperError::unconfigured},
      {"invalid name", Requirement{"nodots", ::getuid()}, PowerHelperError::unconfigured},
      {"nobody owns it", Requirement{"dev.tavrin.nobody", ::getuid()}, PowerHelperError::notRunning},
  };
  for (const auto& c : cases) {
    if (c.requirement == app::PowerHelper::requirement() && ::getuid() == 0) continue;  // root passes it
    PowerHelperClient client(c.requirement, daemon.address(), 500ms);
    auto reply = request(client, false);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error(), describe(c.error)) << c.what;
    EXPECT_FALSE(client.stopSessionAndWait(false)) << c.what;
  }
  // Checked once after the loop: a single call that slipped through in one of the cases would show
  // up in these totals.
  EXPECT_EQ(fake.requests, 0);
  EXPECT_EQ(fake.stops, 0);
}

TEST_F(HelperFixture, ASilentHelperIsAnErrorWithinTheTimeLimit) {
  // The short limit applies to the wait for the answer, so the test takes about 200 ms and the
  // request ends as timedOut.
  PowerHelperClient client(ownedByMe(), daemon.address(), 200ms);
  fake.silent = true;
  auto reply = request(client, false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), describe(PowerHelperError::timedOut));
  EXPECT_TRUE(client.stopSessionAndWait(false)) << "a silent request cannot hold up quit";
}

// Runs without the fixture, which would already serve a well-behaved helper under the same name.
// The last argument of start() makes this one send answers the client can't read, which has to be
// told apart from a timeout.
TEST(PowerHelperClient, AGarbledAnswerIsAnError) {
  testsupport::PrivateBus daemon;
  if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
  ServedHelper garbled;
  ASSERT_TRUE(garbled.start(daemon.address(), helperName, true));
  PowerHelperClient client(Requirement{helperName, ::getuid()}, daemon.address(), 500ms);
  std::promise<std::expected<app::PowerHelperReply, std::string>> answer;
  client.requestSession(false, [&](auto result) { answer.set_value(result); });
  auto reply = answer.get_future().get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), describe(PowerHelperError::badReply));
}

TEST_F(HelperFixture, ANewOwnerOfTheNameInterruptsTheSession) {
  PowerHelperClient client(ownedByMe(), daemon.address());
  // Atomic because the callback can run on the client's thread while the test thread reads the
  // count.
  std::atomic<int> interruptions{0};
  client.onInterrupted = [&] { ++interruptions; };
  ASSERT_TRUE(request(client, false));
  EXPECT_EQ(interruptions, 0);

  // Takes over the name while the first helper is still being served. The next request notices the
  // new owner, reports one interruption before its reply is delivered, and goes to the successor,
  // so each helper ends up with one request.
  ServedHelper successor;
  ASSERT_TRUE(successor.start(daemon.address(), helperName));
  ASSERT_TRUE(request(client, false));
  EXPECT_EQ(interruptions, 1);
  EXPECT_EQ(successor.fake.requests, 1) << "the call follows the name's checked owner";
  EXPECT_EQ(fake.requests, 1);
}

// An enabled helper service, as far as the controller can tell.
struct EnabledService final : app::PowerHelperService {
  app::HelperServiceStatus status() override { return app::HelperServiceStatus::enabled; }
  std::expected<void, std::string> registerService() override { return {}; }
  void unregisterService(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  void openApprovalSettings() override {}
};

// Joins the real controller and the real client. The client's reply arrives on another thread and
// is handed to `io`, which this thread has to run before the controller sees it.
TEST_F(HelperFixture, TheLidSessionRunsThroughTheClient) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / ("lid-client-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  support::CapturingLogSink log;
  platform::UserDefaults defaults{folder / "defaults.json"};
  ASSERT_TRUE(defaults.setBoolean(app::LidSessionController::enabledKey, true));
  EnabledService service;
  PowerHelperClient client(ownedByMe(), daemon.address());
  {
    // The last argument returns true, and that value travels through the client to the helper,
    // where lastExternal becomes 1. The controller lives in an inner block, so it is gone before
    // the folder is removed.
    app::LidSessionController controller(service, client, defaults, timers, io.get_executor(), [] { return true; });
    controller.demand = [] { return app::LidSessionController::Demand{1, false, false}; };
    controller.evaluate("phone connected");
    // Waits at most 500 times 10 ms, about 5 s, and stops as soon as the session is active.
    // restart() is needed in each round because poll() leaves the context stopped when it finds no
    // work.
    for (int i = 0; i < 500 && !controller.isActive(); ++i) {
      std::this_thread::sleep_for(10ms);  // the reply comes on the client's thread
      io.restart();
      io.poll();
    }
    EXPECT_TRUE(controller.isActive());
    EXPECT_EQ(fake.lastExternal, 1);
    // The helper's 1800.5 seconds are cut to whole seconds in the log.
    EXPECT_EQ(log.messages("Power"), std::vector<std::string>{"Lid session (phone connected): active, 1800 s left"});
    controller.stopAtQuit();
    EXPECT_EQ(fake.stops, 1);
    EXPECT_FALSE(controller.isActive());
  }
  std::filesystem::remove_all(folder);
}

// A failed connection has to come back through the callback like any other error; if it were
// dropped, get() would block the test.
TEST(PowerHelperClient, NoBusIsAnErrorNotAHang) {
  PowerHelperClient client(Requirement{helperName, ::getuid()}, "unix:path=/nonexistent/bus", 200ms);
  std::promise<std::expected<app::PowerHelperReply, std::string>> answer;
  client.requestSession(false, [&](auto result) { answer.set_value(result); });
  auto reply = answer.get_future().get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), describe(PowerHelperError::cannotConnect));
}

}  // namespace
