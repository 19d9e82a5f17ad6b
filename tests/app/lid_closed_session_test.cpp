/*
 * Drives app::LidSessionController with a fake helper connection, a fake helper service and
 * virtual time. A test sets `wanted` and the fakes' fields, calls make() and then evaluate(), and
 * reads the fakes' counters, the controller's state and the "Power" log lines. The fakes run the
 * completion handlers before they return, but the controller acts on an answer only once the
 * io_context runs. evaluate() therefore drains it, and make() has to come first because
 * `controller` is null until then.
 */
#include "app/lid_closed_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using app::HelperServiceStatus;
using app::LidSessionController;
using HelperState = LidSessionController::HelperState;

// The helper: answers requests with `nextCode`, records every call.
struct FakeHelper final : app::PowerHelperConnection {
  // Code 0 ends up as "active" in the log and 1 as "refusedBattery"; 7 is the tests' unknown code
  // and is logged as "failed".
  std::int64_t nextCode = 0;
  double secondsLeft = 3600;
  // Makes requestSession and stopSessionAndWait fail, while stopSession still succeeds. Failed
  // calls are counted too, since the counters go up before this is looked at.
  bool unreachable = false;
  int requests = 0, stops = 0, waitedStops = 0;
  void requestSession(bool, std::function<void(std::expected<app::PowerHelperReply, std::string>)> done) override {
    ++requests;
    if (unreachable) return done(std::unexpected(std::string("no helper")));
    done(app::PowerHelperReply{nextCode, secondsLeft});
  }
  void stopSession(bool, std::function<void(std::expected<void, std::string>)> done) override {
    ++stops;
    done({});
  }
  std::expected<void, std::string> stopSessionAndWait(bool) override {
    ++waitedStops;
    if (unreachable) return std::unexpected(std::string("timed out"));
    return {};
  }
};

struct FakeService final : app::PowerHelperService {
  HelperServiceStatus current = HelperServiceStatus::enabled;
  // While empty, registerService fails with "denied". With a value it succeeds, and that value is
  // the status reported from then on.
  std::optional<HelperServiceStatus> afterRegister;
  int registrations = 0, unregistrations = 0, approvalsOpened = 0;
  HelperServiceStatus status() override { return current; }
  std::expected<void, std::string> registerService() override {
    ++registrations;
    if (!afterRegister) return std::unexpected(std::string("denied"));
    current = *afterRegister;
    return {};
  }
  // The status changes before `done` runs, so a handler that reads status() already sees
  // notRegistered.
  void unregisterService(std::function<void(std::optional<std::string>)> done) override {
    ++unregistrations;
    current = HelperServiceStatus::notRegistered;
    done(std::nullopt);
  }
  void openApprovalSettings() override { ++approvalsOpened; }
};

// Member order matters: destruction runs backwards, so the controller goes while the service,
// helper, defaults and timers it was given still exist, and the folder goes last, after the
// defaults whose file lies in it.
struct LidFixture : ::testing::Test {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable
      // string.
      std::string pattern = (std::filesystem::temp_directory_path() / "lid-session-XXXXXX").string();
      path = ::mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path); }
  } folder;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  support::CapturingLogSink log;
  platform::UserDefaults defaults{folder.path / "defaults.json"};
  FakeHelper helper;
  FakeService service;
  LidSessionController::Demand wanted;
  std::unique_ptr<LidSessionController> controller;

  // Passing false writes nothing and leaves the key as it is, so after an earlier make() in the
  // same test the setting would still be on. Assigning over an existing controller builds the new
  // one before the old one is destroyed; a test that needs the old one gone first has to reset the
  // pointer.
  void make(bool enabled = true) {
    if (enabled) (void)defaults.setBoolean(LidSessionController::enabledKey, true);
    controller = std::make_unique<LidSessionController>(service, helper, defaults, timers, io.get_executor(),
                                                        [] { return false; });
    // Reads `wanted` at the time of the call, so a test can change the demand between two
    // evaluations without a new controller.
    controller->demand = [this] { return wanted; };
  }
  void evaluate(std::string_view reason = "phone connected") {
    controller->evaluate(reason);
    timers.runUntilIdle();
  }
  std::vector<std::string> lines() const { return log.messages("Power"); }
};

TEST_F(LidFixture, SettingAbsentUnregistersALeftoverHelperAndSendsNothing) {
  make(false);
  wanted.phonesConnected = 1;
  evaluate();
  EXPECT_EQ(controller->helperState(), HelperState::off);
  EXPECT_EQ(service.unregistrations, 1);
  EXPECT_EQ(helper.stops, 1);  // told to stop before it was unregistered
  EXPECT_EQ(helper.requests, 0);
  evaluate();
  EXPECT_EQ(service.unregistrations, 1);
  EXPECT_EQ(service.registrations, 0);

  // A new controller meets a service that still waits for approval: it is unregistered, which
  // makes 2, but gets no stop, so that count stays at 1.
  service.current = HelperServiceStatus::requiresApproval;
  controller = nullptr;
  make(false);
  evaluate();
  EXPECT_EQ(service.unregistrations, 2);
  EXPECT_EQ(helper.stops, 1);  // one that needs approval is not running
}

TEST_F(LidFixture, RenewsEveryMinuteAndKeepsARecentPhoneForTenMinutes) {
  make();
  wanted.phonesConnected = 1;
  controller->start();
  timers.runUntilIdle();
  EXPECT_EQ(helper.requests, 1);
  EXPECT_TRUE(controller->isActive());
  wanted.phonesConnected = 0;
  timers.advance(60s);  // saw the phone at 0 s
  EXPECT_EQ(helper.requests, 2);
  // The renewals at 120, 180 and so on up to 540 s add 8 requests to the 2 already sent. The clock
  // now stands at 599.999 s, just short of the next one.
  timers.advance(540s - 1ms);
  EXPECT_EQ(helper.requests, 10);
  // An age equal to the limit already counts as too old, so this evaluation sends a stop instead
  // of an 11th request.
  clock.advance(1ms);  // exactly 600 s after the phone was seen
  evaluate("renewal");
  EXPECT_EQ(helper.requests, 10);
  EXPECT_EQ(helper.stops, 1);
  EXPECT_FALSE(controller->isActive());
  // The nine successful renewals leave no line; the log holds just the start and the end of the
  // session.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Lid session (launch): active, 3600 s left",
                                               "Lid session: no longer wanted; ending it"}));
  timers.advance(60s);
  EXPECT_EQ(helper.stops, 1);
}

// The first evaluation without demand sends a stop although this controller never started a
// session, which ends one that an earlier run left behind. The second sends none.
TEST_F(LidFixture, FirstIdleEvaluationEndsALeftoverSessionQuietly) {
  make();
  evaluate("launch");
  evaluate("renewal");
  EXPECT_EQ(helper.stops, 1);
  EXPECT_TRUE(lines().empty());
}

TEST_F(LidFixture, RefusalsAndUnknownCodesAreLoggedAndRetried) {
  make();
  wanted.signingIn = true;
  helper.nextCode = 7;
  // Infinity has no integer value, so it must be caught before the seconds are converted for the
  // log, where it appears as 0. Further down, 12.7 is cut to 12, not rounded to 13.
  helper.secondsLeft = std::numeric_limits<double>::infinity();
  evaluate("sign-in");
  EXPECT_FALSE(controller->isActive());
  EXPECT_EQ(lines().back(), "Lid session (sign-in): failed, 0 s left");
  helper.nextCode = 1;
  helper.secondsLeft = 12.7;
  evaluate("renewal");
  EXPECT_EQ(lines().back(), "Lid session (renewal): refusedBattery, 12 s left");
  helper.unreachable = true;
  evaluate("renewal");
  EXPECT_TRUE(log.contains("Power", platform::LogLevel::error, "Lid session: the helper didn't answer (no helper)"));
}

TEST_F(LidFixture, InterruptionEndsTheSession) {
  make();
  wanted.taskRunning = true;
  evaluate();
  ASSERT_TRUE(controller->isActive());
  // Called directly, as a connection would on losing its helper. The state is checked after the
  // io_context has run, because the controller may defer its reaction to it.
  helper.onInterrupted();
  timers.runUntilIdle();
  EXPECT_FALSE(controller->isActive());
  evaluate("renewal");
  EXPECT_TRUE(controller->isActive());
  EXPECT_EQ(lines().size(), 2u);  // a new session after the interruption is logged again
}

TEST_F(LidFixture, RegistrationAndApprovalAreHandledOncePerRun) {
  service.current = HelperServiceStatus::notRegistered;
  make(false);
  evaluate();
  (void)defaults.setBoolean(LidSessionController::enabledKey, true);
  service.afterRegister = HelperServiceStatus::requiresApproval;
  evaluate();
  EXPECT_EQ(controller->helperState(), HelperState::needsApproval);
  EXPECT_EQ(service.approvalsOpened, 1);
  (void)defaults.setBoolean(LidSessionController::enabledKey, false);
  // Switching off unregisters the service, so switching on again registers it a second time and
  // ends in requiresApproval once more. The approval settings still open just once for this
  // controller.
  evaluate();
  (void)defaults.setBoolean(LidSessionController::enabledKey, true);
  evaluate();
  EXPECT_EQ(service.approvalsOpened, 1);

  service.current = HelperServiceStatus::notFound;
  service.afterRegister.reset();
  evaluate();
  EXPECT_EQ(controller->helperState(), HelperState::failed);
  EXPECT_EQ(lines().back(), "Lid session: helper registration failed (denied)");
}

TEST_F(LidFixture, QuitStopsOnlyARunningSession) {
  make();
  controller->stopAtQuit();
  EXPECT_EQ(helper.waitedStops, 0);
  // The next run has a phone.
  make();
  wanted.phonesConnected = 2;
  evaluate();
  // The session ends for the controller even when the stop fails: the error is logged and
  // isActive() turns false, so quitting goes on.
  helper.unreachable = true;
  controller->stopAtQuit();
  EXPECT_EQ(helper.waitedStops, 1);
  EXPECT_FALSE(controller->isActive());
  EXPECT_TRUE(log.contains("Power", platform::LogLevel::error, "Lid session: stop at quit failed (timed out)"));
}

TEST_F(LidFixture, QuitEndsASessionWhoseAnswerHasNotBeenHandledYet) {
  make();
  wanted.phonesConnected = 1;
  // The helper has answered, but the answer still waits on the host thread.
  controller->evaluate("phone connected");
  // The controller was called directly, without the fixture's evaluate(), so nothing has drained
  // the io_context. The request is out but isActive() can't show it yet, and stopAtQuit() has to
  // count such a pending request as a session to end.
  ASSERT_EQ(helper.requests, 1);
  controller->stopAtQuit();
  EXPECT_EQ(helper.waitedStops, 1);
  // The late answer does not bring the ended session back.
  timers.runUntilIdle();
  EXPECT_FALSE(controller->isActive());
}

}  // namespace
