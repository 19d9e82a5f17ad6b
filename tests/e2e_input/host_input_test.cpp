// The host program on a private Xvfb: a trusted phone, authenticated over
// loopback, clicks, scrolls and types, and a probe window on the same
// display sees the events arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_input/probed_host.hpp"
#include "support/phone/test_phone.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;
using x11input_test::ProbeEvent;

// X11 keysyms of the left Shift and Return keys, compared with the keysym the probe reports;
// typing a capital presses Shift as well, so the typing test has to tell it apart.
constexpr unsigned long keysymShiftL = 0xffe1;
constexpr unsigned long keysymReturn = 0xff0d;

// The base fixture supplies the authenticated phone and the probe, so a test sends sealed messages
// through one and reads the X events back from the other.
class HostInputOnXvfb : public e2e_input::ProbedHostFixture {
 protected:
  // Keeps the order of arrival, so an index into the result is the nth event of that kind. It
  // returns copies, so a loop over only(probe->collect(...)) doesn't depend on the collected
  // vector, which is gone by then.
  std::vector<ProbeEvent> only(const std::vector<ProbeEvent>& events, ProbeEvent::Kind kind) {
    std::vector<ProbeEvent> kept;
    for (const auto& e : events)
      if (e.kind == kind) kept.push_back(e);
    return kept;
  }
};

TEST_F(HostInputOnXvfb, AClickAtTheFarCornerLandsOnTheLastPixel) {
  // Positions are fractions of the screen. On 1440 by 900 pixels, 1.0 times the width is 1440, one
  // past the last column, so the host has to clamp to 1439 and 899.
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{1.0, 1.0}, protocol::MouseButton::left, 1, std::nullopt})));
  // Waiting for the release rather than the press lets the whole click arrive, so a doubled press
  // before it would show in the count below.
  const auto events = probe->collectUntil(
      [this](const std::vector<ProbeEvent>& seen) { return !only(seen, ProbeEvent::Kind::buttonRelease).empty(); },
      5000ms);
  const auto presses = only(events, ProbeEvent::Kind::buttonPress);
  ASSERT_EQ(presses.size(), 1u) << log();
  EXPECT_EQ(presses[0].detail, 1u);
  EXPECT_EQ(presses[0].x, 1439);
  EXPECT_EQ(presses[0].y, 899);
  EXPECT_TRUE(stopsCleanly()) << log();
}

// The greeting (applications, status, reachability) comes first, then the
// input authority, however the host's writes gather them.
TEST_F(HostInputOnXvfb, TheInputAuthorityFollowsTheGreeting) {
  using protocol::MessageKind;
  // startAndAuthenticate() has already read these messages off the connection; what follows the
  // first status is still to be received here.
  EXPECT_EQ(firstKinds_, (std::vector{MessageKind::runningApplications, MessageKind::macStatus})) << log();
  std::vector<MessageKind> next;
  // Up to four reachability updates may precede the authority. When none comes, the last kind read
  // is another one and the check on next.back() fails.
  for (int i = 0; i < 5; ++i) {
    auto message = phone->receiveSealed(5s);
    if (!message) break;
    next.push_back(message->kind);
    if (message->kind == MessageKind::inputAuthority) break;
  }
  ASSERT_FALSE(next.empty()) << log();
  EXPECT_EQ(next.back(), MessageKind::inputAuthority) << log();
  // Written as i + 1 < size, so that a lone inputAuthority gives no round.
  for (std::size_t i = 0; i + 1 < next.size(); ++i) EXPECT_EQ(next[i], MessageKind::reachabilityUpdate) << log();
}

// X reports a wheel step as a press and release of a button, 5 for down, so steps are counted as
// button presses.
TEST_F(HostInputOnXvfb, APhoneSwipeScrollsAFewWheelStepsNotOnePerPixel) {
  // 120 pixels down in twelve moves of 10: three steps of 40 pixels.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(phone->sendSealed(ProtocolMessage::scroll({0, 10, std::nullopt})));
  const auto events = probe->collectUntil(
      [this](const std::vector<ProbeEvent>& seen) { return only(seen, ProbeEvent::Kind::buttonPress).size() >= 3; },
      5000ms);
  // Anything more would arrive right behind the last step.
  auto presses = only(events, ProbeEvent::Kind::buttonPress);
  for (const auto& e : only(probe->collect(400ms), ProbeEvent::Kind::buttonPress)) presses.push_back(e);
  ASSERT_EQ(presses.size(), 3u) << log();
  for (const auto& press : presses) EXPECT_EQ(press.detail, 5u);  // down
}

TEST_F(HostInputOnXvfb, TypedTextArrivesKeyByKeyAndIsAcknowledged) {
  const auto stream = protocol::Uuid::random();
  ASSERT_TRUE(phone->sendSealed(
      ProtocolMessage::keyboardInput({stream, 1, protocol::KeyboardInputPayload::Text{"Ab\nc"}})));
  // Leaves Shift out of the count. "Ab\nc" may arrive as Shift, A, b, Return, c; counting Shift,
  // the wait for four presses would end before c.
  auto keyPresses = [&](const std::vector<ProbeEvent>& seen) {
    std::vector<ProbeEvent> kept;
    for (const auto& e : only(seen, ProbeEvent::Kind::keyPress))
      if (e.keysym != keysymShiftL) kept.push_back(e);
    return kept;
  };
  const auto events =
      probe->collectUntil([&](const std::vector<ProbeEvent>& seen) { return keyPresses(seen).size() >= 4; }, 5000ms);
  const auto presses = keyPresses(events);
  ASSERT_EQ(presses.size(), 4u) << log();
  EXPECT_EQ(presses[0].text, "A");
  EXPECT_EQ(presses[1].text, "b");
  EXPECT_EQ(presses[2].keysym, keysymReturn);
  EXPECT_EQ(presses[3].text, "c");
  // The phone hears that its item went through.
  bool acknowledged = false;
  // Other messages may come ahead of the acknowledgement, so up to 20 are read. Only one that
  // matches the stream, the sequence number and the outcome Applied ends the loop with success.
  for (int i = 0; i < 20 && !acknowledged; ++i) {
    auto message = phone->receiveSealed(2s);
    if (!message) break;
    if (const auto* ack = message->payloadAs<protocol::KeyboardAckPayload>())
      acknowledged = ack->stream == stream && ack->sequence == 1 &&
                     std::holds_alternative<protocol::KeyboardAckPayload::Applied>(ack->outcome);
  }
  EXPECT_TRUE(acknowledged) << log();
}

// Without a display the host runs on: input goes nowhere, and a sign-in
// request is still answered.
class HostInputWithoutDisplay : public e2e_input::HostFixture {};

TEST_F(HostInputWithoutDisplay, InputIsRefusedAndSignInStillAnswered) {
  // Has to come before the start, because the child gets its environment then.
  environment_.erase("DISPLAY");
  auto phone = startAndAuthenticate();
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  const auto request = protocol::Uuid::random();
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::lockScreenSignIn({request, protocol::Bytes{'p', 'w'}})));
  std::optional<protocol::LockScreenSignInResultPayload> result;
  for (int i = 0; i < 20 && !result; ++i) {
    auto message = phone->receiveSealed(2s);
    if (!message) break;
    if (const auto* r = message->payloadAs<protocol::LockScreenSignInResultPayload>()) result = *r;
  }
  ASSERT_TRUE(result) << log();
  EXPECT_EQ(result->requestID, request);
  // Which refusal comes back is left open; the test needs an answer to its own request that
  // doesn't claim an unlock.
  EXPECT_NE(result->outcome, protocol::LockScreenSignInResultPayload::Outcome::unlocked);
  EXPECT_NE(log().find("remote input is refused"), std::string::npos) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
