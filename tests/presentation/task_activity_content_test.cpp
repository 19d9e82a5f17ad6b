/*
 * Checks how a task's activity content is written as JSON and read back, and which input is
 * refused. Most tests take one minimal value, change a few fields, then encode or compare it; the
 * decoding errors start from handwritten text instead. Failures in either direction come back in
 * the returned result, so each test checks that result before reading the value or the error in
 * it.
 */
#include "task/task_activity_content.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using presentation::ReferenceDate;
using presentation::TaskActivityContent;
using presentation::TaskActivityPhase;
using Kind = presentation::TaskActivityContentError::Kind;

// Content as the registration file holds it: JSON text, read by fromJson.
auto fromText(const std::string& text) { return TaskActivityContent::fromJson(nlohmann::json::parse(text)); }

// Sets only the required members and leaves the optional ones absent. pausedSeconds keeps its
// default of zero. Tests that compare two of these rely on each call returning an equal value.
TaskActivityContent minimal() {
  TaskActivityContent content;
  content.phase = TaskActivityPhase::needsYou;
  content.title = "Waiting for you";
  content.subtitle = "Sign in";
  content.stepLabel = "Step 2";
  content.step = 2;
  content.totalSteps = 5;
  return content;
}

TEST(TaskActivityContent, MinimalContentWritesSevenMembersInOrder) {
  const auto text = minimal().encode();
  ASSERT_TRUE(text);
  // Compared as text, so member order counts. pausedSeconds is written even at zero, and as 0.0,
  // while absent optional members leave no trace, not even a null.
  EXPECT_EQ(*text, R"({"phase":"needsYou","title":"Waiting for you","subtitle":"Sign in","stepLabel":"Step 2",)"
                   R"("step":2,"totalSteps":5,"pausedSeconds":0.0})");
}

TEST(TaskActivityContent, FullContentRoundTripsWithDatesSince2001) {
  auto content = minimal();
  content.phase = TaskActivityPhase::done;
  // Fractions such as .5 and .25 are exact in binary, so the comparison after the round trip can
  // be exact.
  content.endedAt = ReferenceDate{800000100.5};
  content.hudState = "done";
  content.pausedAt = ReferenceDate{800000050};
  content.pausedSeconds = 12.25;
  // 978307200 is the Unix time of 1 January 2001 UTC. ReferenceDate counts from there, so from()
  // takes it off again and leaves 800000000.
  content.startedAt = ReferenceDate::from(platform::WallClock::time_point(std::chrono::seconds(978307200 + 800000000)));
  content.motion = 3;
  content.endLine = "All set";
  EXPECT_EQ(content.startedAt->seconds, 800000000);

  const auto json = content.toJson();
  ASSERT_TRUE(json);
  // Gathers the keys in iteration order; this holds only while toJson returns a JSON type that
  // keeps insertion order instead of sorting its keys.
  std::vector<std::string> keys;
  for (const auto& item : json->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "title", "subtitle", "stepLabel", "step", "totalSteps", "endedAt",
                                            "hudState", "pausedAt", "pausedSeconds", "startedAt", "motion", "endLine"}));
  EXPECT_TRUE((*json)["step"].is_number_integer());
  EXPECT_EQ((*json)["endedAt"], 800000100.5);

  const auto decoded = fromText(*content.encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, content);
}

TEST(TaskActivityContent, DecodeErrors) {
  // The required members except phase, without braces, so a case can put a phase in front and
  // append more members behind.
  const std::string base = R"("title":"T","subtitle":"S","stepLabel":"L","step":1,"totalSteps":2,"pausedSeconds":0)";
  struct Case {
    std::string text;
    Kind kind;
    const char* member;
  };
  // A null in a required member counts as missing, and phase names are case-sensitive. Where a
  // case repeats a key from base, the parser keeps the later value: step becomes
  // 9223372036854775808, one more than a signed 64-bit integer holds.
  const Case cases[] = {
      {"[1]", Kind::notObject, ""},
      {"{" + base + "}", Kind::missingMember, "phase"},
      {R"({"phase":"paused",)" + base + "}", Kind::unknownPhase, "phase"},
      {R"({"phase":"Done",)" + base + "}", Kind::unknownPhase, "phase"},
      {R"({"phase":3,)" + base + "}", Kind::wrongType, "phase"},
      {R"({"phase":"done","title":null,"subtitle":"S","stepLabel":"L","step":1,"totalSteps":2,"pausedSeconds":0})",
       Kind::missingMember, "title"},
      {R"({"phase":"done","title":"T","subtitle":"S","stepLabel":"L","step":1.5,"totalSteps":2,"pausedSeconds":0})",
       Kind::wrongType, "step"},
      {R"({"phase":"done","title":"T","subtitle":"S","stepLabel":"L","step":1,"totalSteps":"2","pausedSeconds":0})",
       Kind::wrongType, "totalSteps"},
      {R"({"phase":"done","title":"T","subtitle":"S","stepLabel":"L","step":1,"totalSteps":2})", Kind::missingMember,
       "pausedSeconds"},
      {R"({"phase":"done",)" + base + R"(,"step":9223372036854775808})", Kind::wrongType, "step"},
      {R"({"phase":"done",)" + base + R"(,"endedAt":"2025-01-01"})", Kind::wrongType, "endedAt"},
      {R"({"phase":"done",)" + base + R"(,"hudState":false})", Kind::wrongType, "hudState"},
      {R"({"phase":"done",)" + base + R"(,"motion":"1"})", Kind::wrongType, "motion"},
  };
  for (const auto& c : cases) {
    const auto decoded = fromText(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.text;
    EXPECT_EQ(decoded.error().member, c.member) << c.text;
  }

  auto infinite = nlohmann::json::parse(R"({"phase":"done",)" + base + "}");
  // JSON text has no way to write infinity, so it is put into the parsed value directly.
  infinite["startedAt"] = std::numeric_limits<double>::infinity();
  const auto refused = TaskActivityContent::fromJson(infinite);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (presentation::TaskActivityContentError{Kind::notFinite, "startedAt"}));

  // Optional members may be null or missing; unknown members are ignored;
  // a whole floating-point number reads as an integer.
  const auto lenient = fromText(
      R"({"phase":"stopped",)" + base +
      R"(,"motion":null,"endedAt":null,"hudState":null,"extra":[1],"totalSteps":4.0,"pausedAt":-3})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->phase, TaskActivityPhase::stopped);
  EXPECT_EQ(lenient->motion, std::nullopt);
  EXPECT_EQ(lenient->endedAt, std::nullopt);
  // The later 4.0 replaces the 2 from base, and it passes because it has no fractional part,
  // unlike the 1.5 refused above.
  EXPECT_EQ(lenient->totalSteps, 4);
  EXPECT_EQ(lenient->pausedAt, ReferenceDate{-3});
}

TEST(TaskActivityContent, Equality) {
  auto a = minimal();
  auto b = minimal();
  // Negative zero equals zero when compared as doubles; a bytewise comparison would tell them
  // apart.
  b.pausedSeconds = -0.0;
  EXPECT_EQ(a, b);
  b.pausedSeconds = 0.5;
  EXPECT_NE(a, b);
  b = minimal();
  b.motion = 0;
  EXPECT_NE(a, b);  // absent differs from zero
  b = minimal();
  b.endedAt = ReferenceDate{0};
  a.endedAt = ReferenceDate{-0.0};
  EXPECT_EQ(a, b);
}

TEST(TaskActivityContent, NumbersJsonCannotCarryAreRefused) {
  auto content = minimal();
  // Encoding has to refuse this itself, because nlohmann::json would otherwise write an infinity
  // as null without an error.
  content.pausedSeconds = std::numeric_limits<double>::infinity();
  ASSERT_FALSE(content.encode());
  EXPECT_EQ(content.encode().error().member, "pausedSeconds");
  content = minimal();
  content.startedAt = ReferenceDate{std::numeric_limits<double>::quiet_NaN()};
  EXPECT_FALSE(content.toJson());
  // The phases are listed by hand, so a new one is covered only once it is added here.
  for (auto phase : {TaskActivityPhase::working, TaskActivityPhase::needsApproval, TaskActivityPhase::needsYou,
                     TaskActivityPhase::done, TaskActivityPhase::failed, TaskActivityPhase::stopped})
    EXPECT_EQ(presentation::taskActivityPhaseFromRaw(presentation::rawValue(phase)), phase);
}

}  // namespace
