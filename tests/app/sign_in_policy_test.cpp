/*
 * Runs the lock-screen sign-in policy through admit and finish on a virtual uptime clock, so that
 * spacing and failure windows are checked to the half second, then checks how a secret is
 * validated and wiped. A sign-in is a pair of calls: admit either refuses with an outcome and a
 * delay or starts a run, and the policy stays busy until finish records how that run ended. The
 * steps of one test share the fixture's policy and clock, so an expected delay depends on the
 * advances before it.
 */
#include "app/sign_in_policy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using app::LockScreenSignInPolicy;
using app::SignInFacts;
using app::SignInOutcome;
using app::SignInRefusal;
using app::SignInSecret;

protocol::Bytes bytesOf(std::string_view text) { return protocol::Bytes(text.begin(), text.end()); }

constexpr SignInFacts ready{true, true, true, true};

// A policy on a virtual uptime clock, with helpers to run a sign-in.
struct PolicyFixture : ::testing::Test {
  support::VirtualClock clock;
  LockScreenSignInPolicy policy;
  protocol::Bytes secret = bytesOf("hunter2");

  std::uint64_t now() const { return app::uptimeNanoseconds(clock); }
  std::optional<SignInRefusal> admit(const SignInFacts& facts = ready) {
    return policy.admit(protocol::Uuid::random(), secret, facts, now());
  }
  // Admits and finishes at once with `outcome`.
  void signIn(SignInOutcome outcome) {
    // A failed ASSERT here returns from this helper only: finish is skipped, but the calling test
    // goes on.
    ASSERT_EQ(admit(), std::nullopt);
    policy.finish(outcome, now());
  }
};

TEST_F(PolicyFixture, RulesApplyInOrder) {
  ASSERT_EQ(admit(), std::nullopt);
  // Busy wins over everything else, and changes nothing.
  EXPECT_EQ(admit({false, false, false, false}), (SignInRefusal{SignInOutcome::busy, 0}));
  policy.finish(SignInOutcome::unlocked, now());
  clock.advance(10s);

  struct Case {
    SignInFacts facts;
    std::string_view secret;
    SignInOutcome outcome;
  };
  // The first and fourth rows break two rules at once, and so show the order: the fourth has an
  // empty secret yet gives notLocked, because the lock is looked at before the text.
  const Case cases[] = {
      {{false, true, true, false}, "pw", SignInOutcome::unavailable},  // off beats not locked
      {{true, false, true, true}, "pw", SignInOutcome::unavailable},
      {{true, true, false, true}, "pw", SignInOutcome::unavailable},
      {{true, true, true, false}, "", SignInOutcome::notLocked},
      {{true, true, true, true}, "", SignInOutcome::invalid},
      {{true, true, true, true}, "a\tb", SignInOutcome::invalid},
  };
  const auto before = policy;
  for (const auto& c : cases) {
    auto refusal = policy.admit(protocol::Uuid::random(), bytesOf(c.secret), c.facts, now());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->outcome, c.outcome);
    EXPECT_EQ(refusal->retryAfterSeconds, 0);
  }
  EXPECT_EQ(policy, before);
}

TEST_F(PolicyFixture, FiveFailuresInTenMinutesAreRateLimited) {
  const auto start = now();
  // Failures land at 0, 10, 20, 30 and 40 s, and the loop leaves the clock at 50 s. The delay runs
  // until the oldest is 600 s old, so at 100 s it is 500, and with half a second left it rounds up
  // to 1.
  for (int i = 0; i < 5; ++i) {
    signIn(SignInOutcome::stillLocked);
    clock.advance(10s);
  }
  // An invalid secret is refused as invalid before the rate limit is looked at.
  EXPECT_EQ(policy.admit(protocol::Uuid::random(), {}, ready, now())->outcome, SignInOutcome::invalid);

  clock.advance(50s);  // 100 s after the first failure
  EXPECT_EQ(admit(), (SignInRefusal{SignInOutcome::rateLimited, 500}));
  clock.advance(499s + 500ms);  // half a second before the first failure ages out
  EXPECT_EQ(admit(), (SignInRefusal{SignInOutcome::rateLimited, 1}));
  clock.advance(500ms);  // exactly 600 s: the first failure is gone
  ASSERT_EQ(now() - start, 600'000'000'000ULL);
  EXPECT_EQ(admit(), std::nullopt);
  // The admission itself dropped the aged failure, and its own run has not finished, so those from
  // 10 to 40 s remain.
  EXPECT_EQ(policy.failures.size(), 4u);
}

// The two seconds count from the start, not the finish: at 0.5 s the remaining 1.5 s rounds up to
// 2, at 1.5 s the rest rounds up to 1, and at exactly 2 s a start is admitted.
TEST_F(PolicyFixture, StartsAreSpacedTwoSeconds) {
  ASSERT_EQ(admit(), std::nullopt);
  clock.advance(500ms);
  policy.finish(SignInOutcome::lidClosed, now());
  EXPECT_EQ(admit(), (SignInRefusal{SignInOutcome::rateLimited, 2}));
  clock.advance(1s);
  EXPECT_EQ(admit(), (SignInRefusal{SignInOutcome::rateLimited, 1}));
  clock.advance(500ms);
  EXPECT_EQ(admit(), std::nullopt);
  EXPECT_TRUE(policy.failures.empty());
}

TEST_F(PolicyFixture, OnlyTypingFailuresCountAndUnlockClearsThem) {
  for (auto outcome : {SignInOutcome::notLocked, SignInOutcome::invalid, SignInOutcome::lidClosed}) {
    signIn(outcome);
    clock.advance(3s);
  }
  EXPECT_TRUE(policy.failures.empty());
  signIn(SignInOutcome::stillLocked);
  clock.advance(3s);
  signIn(SignInOutcome::notReady);
  clock.advance(3s);
  EXPECT_EQ(policy.failures.size(), 2u);
  EXPECT_FALSE(policy.running);
  signIn(SignInOutcome::unlocked);
  EXPECT_TRUE(policy.failures.empty());
  // Unlocking clears the failures but keeps the last start, from which the spacing is counted.
  EXPECT_TRUE(policy.lastStart);
}

TEST_F(PolicyFixture, LongWaitsAreCappedAtTheLargestDelay) {
  // Failures recorded "in the future" of a clock reading never wrap the delay.
  policy.failures.assign(5, now() + 100'000'000'000'000ULL);
  EXPECT_EQ(admit(), (SignInRefusal{SignInOutcome::rateLimited, 65535}));
}

TEST(SignInSecretValidation, AcceptsOnlyTypableText) {
  struct Case {
    protocol::Bytes bytes;
    std::optional<std::u32string> text;
  };
  const Case cases[] = {
      {protocol::Bytes(256, 'a'), std::u32string(256, U'a')},
      {protocol::Bytes(257, 'a'), std::nullopt},
      {{}, std::nullopt},
      {{0xC3, 0xA9}, U"\u00E9"},
      {{0xF0, 0x9F, 0x94, 0x91}, U"\U0001F511"},
      {{'a', '\t'}, std::nullopt},
      {{'a', '\n'}, std::nullopt},
      {{'a', 0x7F}, std::nullopt},
      {{0xC2, 0x85}, std::nullopt},        // U+0085, a C1 control
      {{0xE2, 0x80, 0xA8}, std::nullopt},  // U+2028
      {{0xE2, 0x80, 0xA9}, std::nullopt},  // U+2029
      {{0xC0, 0x80}, std::nullopt},        // overlong
      {{0xED, 0xA0, 0x80}, std::nullopt},  // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, std::nullopt},  // above U+10FFFF
      {{'a', 0xE2, 0x82}, std::nullopt},   // truncated
  };
  for (const auto& c : cases) {
    auto text = SignInSecret::validatedText(c.bytes);
    ASSERT_EQ(text.has_value(), c.text.has_value()) << protocol::hexString(c.bytes);
    if (text) {
      EXPECT_EQ(std::u32string(text->begin(), text->end()), *c.text);
    }
  }
}

TEST(SignInSecretValidation, TakingAndAdoptingLeaveNoCopy) {
  auto source = bytesOf("secret");
  auto secret = SignInSecret::adopting(source);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(secret.bytes().copyBytes(), bytesOf("secret"));
  auto taken = secret.take();
  EXPECT_TRUE(secret.bytes().empty());
  EXPECT_EQ(taken.size(), 6u);

  app::SecretText text(4);
  EXPECT_TRUE(text.push(U'x'));
  // Taken before the wipe and read after it: the buffer has to stay allocated and be overwritten,
  // not just be marked empty.
  const char32_t* storage = text.begin();
  text.wipe();
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(storage[0], U'\0');
}

}  // namespace
