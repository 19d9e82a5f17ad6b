/*
 * Runs a remote access enforcer over an account authority on virtual time and checks when a
 * phone's access ends and in which order the steps of ending it come. The enforcer's callbacks
 * append short lines to one event list, which the tests compare. A test calls makeEnforcer first,
 * then connects phones, then changes the clock, the account or the tokens and lets the enforcer
 * act.
 */
#include <gtest/gtest.h>

#include "account/remote_access_enforcer.hpp"
#include "remote_access_fixture.hpp"
#include "support/fake_frame_link.hpp"

namespace accounttest {
namespace {

using namespace std::chrono_literals;
using account::RemoteAccessEnforcer;
using protocol::Uuid;
using Reason = protocol::RemoteAccessEndedPayload::Reason;

// What the session manager's effects saw, in order.
struct EnforcerFixture : RemoteAccessFixture {
  std::shared_ptr<RemoteAccessEnforcer> enforcer;
  // An entry is a verb and the first letter of the phone's UUID; a notice adds the reason as a
  // number, so "tell A 3" is reason 3 sent to phone A.
  std::vector<std::string> events;
  std::optional<Uuid> owner;
  // Phones whose notice never completes.
  std::set<Uuid> deaf;

  void makeEnforcer(bool withKeys = true) {
    makeAuthority(withKeys, signedIn(tagA));
    enforcer = RemoteAccessEnforcer::make(io.get_executor(), timers, authority);
    auto& c = enforcer->callbacks;
    c.tell = [this](Uuid device, Reason reason) -> boost::asio::awaitable<void> {
      events.push_back("tell " + device.uuidString().substr(0, 1) + " " + std::to_string(int(reason)));
      // The entry is written before this wait, so a deaf phone still shows in the events. One
      // virtual hour is far past the 1 s the enforcer gives a notice.
      if (deaf.contains(device)) (void)co_await timers.sleepFor(1h);
    };
    c.stopVideo = [this](const Uuid& d) { events.push_back("video " + d.uuidString().substr(0, 1)); };
    c.endInput = [this](const Uuid& d) { events.push_back("input " + d.uuidString().substr(0, 1)); };
    c.endWork = [this](const Uuid& d) { events.push_back("work " + d.uuidString().substr(0, 1)); };
    c.taskOwner = [this] { return owner; };
    c.authorizeWork = [this](const Uuid& d, bool allowed) {
      events.push_back(std::string(allowed ? "go " : "hold ") + d.uuidString().substr(0, 1));
    };
  }
  // A bound, authorized phone with one live link.
  std::shared_ptr<support::FakeFrameLink> connect(const Uuid& phone, std::chrono::seconds lifetime = 600s) {
    // The binding has to come first: admit refuses a phone that is not bound to the account.
    bind(phone, tagA);
    EXPECT_EQ(accept(phone, token(tagA, keyOf(phone), lifetime), keyOf(phone)), std::nullopt);
    auto link = std::make_shared<support::FakeFrameLink>();
    EXPECT_TRUE(enforcer->admit(link, Uuid::random(), phone));
    return link;
  }
  // Phone A's key is 32 bytes of 'A' (0x41). Phones need different first letters to have different
  // keys.
  static protocol::Bytes keyOf(const Uuid& phone) {
    auto text = phone.uuidString();
    return protocol::Bytes(32, static_cast<std::uint8_t>(text[0]));
  }
};

const auto phoneA = *Uuid::parse("AAAAAAAA-AAAA-4BBB-8CCC-000000000001");
const auto phoneB = *Uuid::parse("BBBBBBBB-AAAA-4BBB-8CCC-000000000002");

TEST_F(EnforcerFixture, TheSweepEndsAnExpiredPhoneJustAfterItsExpiryAndHoldsItsTask) {
  makeEnforcer();
  auto link = connect(phoneA, 100s);
  owner = phoneA;
  enforcer->start(30s);
  const auto expiry = *authority->authorizationExpiry(phoneA);
  // The sweeps on the way end nothing.
  timers.advance(expiry - clock.wallNow() + 40ms);
  // The sweep is due 50 ms after the expiry. At 40 ms it has not run, and the 20 ms below carry
  // the clock to 60 ms, past it.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(link->isClosed());
  timers.advance(20ms);
  // Video and input stop and the task is held before the phone is told, so the notice cannot delay
  // them.
  EXPECT_EQ(events, (std::vector<std::string>{"video A", "input A", "hold A", "tell A 3"}));
  EXPECT_TRUE(link->isClosed());
  EXPECT_TRUE(enforcer->allLiveLinks().empty());
  EXPECT_EQ(enforcer->heldOwner(), phoneA);
}

TEST_F(EnforcerFixture, SigningOutTellsEachPhoneAndClosesThemOneAfterAnotherWithinTheCap) {
  support::CapturingLogSink log;
  makeEnforcer();
  auto linkA = connect(phoneA);
  auto linkB = connect(phoneB);
  // Phone A never takes its notice.
  deaf.insert(phoneA);
  authority->setAccount(state(Kind::signedOut), std::nullopt, {});
  enforcer->enforce();
  timers.runUntilIdle();
  // Both phones lose video, work and input before the first notice is sent, so deaf phone A holds
  // up only B's notice and the closing of the links.
  EXPECT_EQ(events, (std::vector<std::string>{"video A", "work A", "input A", "video B", "work B", "input B",
                                             "tell A 1"}));
  EXPECT_FALSE(linkA->isClosed());
  // After 1 s A's links close and only then B hears its notice.
  timers.advance(999ms);
  EXPECT_FALSE(linkA->isClosed());
  // 999 ms plus this one make the 1 s cap exactly. B's notice completes at once, so B's link
  // closes in the same step.
  timers.advance(1ms);
  EXPECT_TRUE(linkA->isClosed());
  EXPECT_TRUE(linkB->isClosed());
  EXPECT_EQ(events.back(), "tell B 1");
  auto lines = log.messages("remote-access");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "remote access ended for 2 iPhone(s)"), 1);
}

TEST_F(EnforcerFixture, RenewalsExtendOrEndTheAuthorization) {
  makeEnforcer();
  connect(phoneA, 60s);
  owner = phoneA;
  // Expired while connected: held, then a valid renewal lets the task go on.
  timers.advance(61s);
  // No sweep was started here, so nothing acts on the expired 60 s token until this call.
  enforcer->reconcileRunningTask();
  EXPECT_EQ(events.back(), "hold A");
  // The 900 s run from the virtual time of issue, so the answer's expiry is the present Unix time
  // plus 900.
  const auto renewed = enforcer->renew(phoneA, token(tagA, keyOf(phoneA), 900s), keyOf(phoneA));
  EXPECT_TRUE(renewed.accepted);
  EXPECT_EQ(renewed.expires,
            std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count() + 900));
  EXPECT_FALSE(renewed.reason);
  EXPECT_EQ(events.back(), "go A");
  // A token of another account: refused, and the phone's access ends.
  const auto refused = enforcer->renew(phoneA, token(tagB, keyOf(phoneA)), keyOf(phoneA));
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.expires, 0u);
  EXPECT_EQ(refused.reason, "v2.account_mismatch");
  events.clear();
  enforcer->enforce();
  timers.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"video A", "input A", "hold A", "tell A 3"}));
}

TEST_F(EnforcerFixture, AdmissionAndSweepFollowTheAuthority) {
  makeEnforcer(false);
  enforcer->start(30s);
  EXPECT_FALSE(enforcer->isSweeping());
  makeEnforcer();
  // Not bound to the account: refused, nothing recorded.
  EXPECT_FALSE(enforcer->admit(std::make_shared<support::FakeFrameLink>(), Uuid::random(), phoneB));
  EXPECT_TRUE(enforcer->allLiveLinks().empty());
  enforcer->start(30s);
  EXPECT_TRUE(enforcer->isSweeping());
}

// Answers with what the test sets and counts the calls, without looking at the account, phone or
// time passed in.
struct FakeGrants final : account::TaskContinuationGrants {
  std::optional<platform::WallClock::time_point> until;
  bool granted = false;
  int resets = 0, tracks = 0, asks = 0;
  std::optional<platform::WallClock::time_point> grantUntil() const override { return until; }
  bool isGranted(const std::optional<std::string>&, const std::optional<protocol::Uuid>&,
                 platform::WallClock::time_point) const override {
    return granted;
  }
  void reset() override { ++resets; }
  void track(const std::optional<std::string>&, const protocol::Uuid&, const std::optional<protocol::Bytes>&,
             const protocol::Bytes&, const std::optional<protocol::Bytes>&) override {
    ++tracks;
  }
  void askIfDue(std::optional<platform::WallClock::time_point>, platform::WallClock::time_point) override { ++asks; }
};

TEST_F(EnforcerFixture, AGrantKeepsTheTaskGoingAndSetsTheSweepTimes) {
  makeEnforcer();
  auto grants = std::make_shared<FakeGrants>();
  enforcer->setTaskContinuation(grants);
  connect(phoneA, 60s);
  owner = phoneA;
  grants->granted = true;
  timers.advance(61s);
  enforcer->reconcileRunningTask();
  // The same expiry without a grant gives "hold A" in the renewal test.
  EXPECT_TRUE(std::find(events.begin(), events.end(), "hold A") == events.end());
  EXPECT_GT(grants->tracks, 0);
  // A grant ending at U: a sweep 900 s before U, and one just after U.
  grants->until = clock.wallNow() + 1000s;
  // 1000 s to U less 900 s is 100 s, and 50 ms more puts the sweep after that moment, not on it.
  EXPECT_EQ(enforcer->nextSweepDelay(3600s), 100s + 50ms);
  timers.advance(200s);
  // 200 s later the 900 s mark is past and U itself is next, 800 s away.
  EXPECT_EQ(enforcer->nextSweepDelay(3600s), 800s + 50ms);
  // The interval passed in is an upper bound: 30 s is sooner than U.
  EXPECT_EQ(enforcer->nextSweepDelay(30s), 30s);
  grants->until.reset();
  EXPECT_EQ(enforcer->nextSweepDelay(30s), 30s);
}

}  // namespace
}  // namespace accounttest
