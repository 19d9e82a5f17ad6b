#include "live_activity/push.hpp"

#include <gtest/gtest.h>

namespace live_activity {
namespace {

using presentation::HUDState;
using presentation::TaskActivityContent;
using presentation::TaskActivityPhase;
using Token = protocol::LiveActivityTokenPayload;

TaskActivityContent cookingContent() {
  TaskActivityContent c;
  c.phase = TaskActivityPhase::working;
  c.title = "Sort a/b";
  c.subtitle = "Mac";
  c.stepLabel = "Cooking on your computer…";
  c.step = 2;
  c.totalSteps = 3;
  c.hudState = "cooking";
  c.startedAt = presentation::ReferenceDate{1.5};
  return c;
}

Token token(protocol::Bytes bytes, Token::Environment environment, std::string bundle) {
  Token t;
  t.taskID = "t1";
  t.token = std::move(bytes);
  t.environment = environment;
  t.bundleID = std::move(bundle);
  t.sentAt = 0;
  return t;
}

TEST(LiveActivityPushBody, UpdateWithAlertIsByteExact) {
  LiveActivityPush push;
  push.content = cookingContent();
  push.state = HUDState::cooking;
  push.timestamp = 1000;
  push.staleDate = 1900;
  push.alert = true;
  const auto body = push.body(token({0x00, 0x0f, 0xa0, 0xff}, Token::Environment::production, "dev/app"));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            R"({"content_state":{"phase":"working","title":"Sort a\/b","subtitle":"Mac",)"
            R"("stepLabel":"Cooking on your computer…","step":2,"totalSteps":3,"hudState":"cooking",)"
            R"("pausedSeconds":0.0,"startedAt":1.5},)"
            R"("alert":{"body":"Cooking on your computer…","title":"MacTavrin"},"bundle_id":"dev/app",)"
            R"("environment":"production","event":"update","stale_date":1900,"timestamp":1000,"token":"000fa0ff"})");
}

TEST(LiveActivityPushBody, EndWithoutAlertHasNoAlertMemberAndEscapesControlCharacters) {
  LiveActivityPush push;
  push.event = LiveActivityPush::Event::end;
  push.content = cookingContent();
  push.content.title = "a\"b\\c\n";
  push.content.endedAt = presentation::ReferenceDate{2.25};
  push.state = HUDState::done;
  push.timestamp = 1001;
  push.dismissalDate = 1004;
  const auto body = push.body(token({}, Token::Environment::development, "x"));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            R"({"content_state":{"phase":"working","title":"a\"b\\c\n","subtitle":"Mac",)"
            R"("stepLabel":"Cooking on your computer…","step":2,"totalSteps":3,"endedAt":2.25,"hudState":"cooking",)"
            R"("pausedSeconds":0.0,"startedAt":1.5},)"
            R"("bundle_id":"x","dismissal_date":1004,"environment":"development","event":"end","timestamp":1001,)"
            R"("token":""})");
}

TEST(LiveActivityPushBody, NonFiniteContentFailsAndNothingIsBuilt) {
  LiveActivityPush push;
  push.content = cookingContent();
  push.content.pausedSeconds = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(push.body(token({1}, Token::Environment::development, "x")));
}

TEST(LiveActivityPushBody, TokenTextKeepsLeadingZeros) {
  EXPECT_EQ(tokenText(protocol::Bytes{0x01, 0x00, 0xab}), "0100ab");
  EXPECT_EQ(tokenText(protocol::Bytes{}), "");
}

TEST(LiveActivityPushEquality, EveryFieldCounts) {
  LiveActivityPush a;
  a.content = cookingContent();
  auto b = a;
  EXPECT_EQ(a, b);
  b.alert = true;
  EXPECT_NE(a, b);
  b = a;
  b.content.stepLabel = "other";
  EXPECT_NE(a, b);
  b = a;
  b.dismissalDate = 5;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace live_activity
