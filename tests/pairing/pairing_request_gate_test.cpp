/*
 * Drives a PairingRequestGate through admit, withdraw, refuse and approve with hand-made times, so
 * window and cool-down edges are reached exactly without sleeping. A request answered with ask
 * leaves its phone pending, and that has to end by withdraw, refuse or approve before another
 * phone can be asked about. The flag given to admit is false for a plain request and true while a
 * code is shown, which skips the prompt.
 */
#include "pairing/pairing_request_gate.hpp"

#include <gtest/gtest.h>

namespace pairing {
namespace {

using Decision = PairingRequestGate::Decision;
using namespace std::chrono_literals;

// Ids made here differ in the last byte only; two calls with the same n must compare equal, which
// rests on Uuid starting its other bytes alike.
protocol::Uuid phone(std::uint8_t n) {
  protocol::Uuid id;
  id.bytes[15] = n;
  return id;
}

class PairingRequestGateTest : public ::testing::Test {
 protected:
  PairingRequestGate gate{PairingRequestGate::Limits{}};
  const PairingRequestGate::Time t0{std::chrono::seconds(5000)};
};

TEST_F(PairingRequestGateTest, HostLimits) {
  const PairingRequestGate::Limits limits;
  EXPECT_EQ(limits.maxPrompts, 3);
  EXPECT_EQ(limits.promptWindow, 60s);
  EXPECT_EQ(limits.cooldown, 60s);
  EXPECT_EQ(limits.promptTimeout, 120s);
}

TEST_F(PairingRequestGateTest, ThreePromptsPerSlidingWindow) {
  const PairingRequestGate::Duration offsets[] = {0s, 10s, 20s};
  for (std::uint8_t i = 0; i < 3; ++i) {
    ASSERT_EQ(gate.admit(phone(i + 1), t0 + offsets[i], false), Decision::ask);
    // Withdrawing ends the pending state but not the prompt's count, which is why the fourth phone
    // is still turned down at 30 s.
    gate.withdraw(phone(i + 1));
  }
  EXPECT_EQ(gate.admit(phone(4), t0 + 30s, false), Decision::tooManyPrompts);
  EXPECT_FALSE(gate.pending);
  EXPECT_EQ(gate.admit(phone(4), t0 + 60s - 1ns, false), Decision::tooManyPrompts);
  // The first prompt is exactly 60 s old and no longer counts.
  EXPECT_EQ(gate.admit(phone(4), t0 + 60s, false), Decision::ask);
  gate.withdraw(phone(4));
  // Prompts of 10, 20 and 60 s still count at 69 s.
  EXPECT_EQ(gate.admit(phone(5), t0 + 69s, false), Decision::tooManyPrompts);
  // At 70 s the prompt made at 10 s is exactly 60 s old and drops out, leaving those of 20 and 60
  // s, so a third fits.
  EXPECT_EQ(gate.admit(phone(5), t0 + 70s, false), Decision::ask);
}

TEST_F(PairingRequestGateTest, CooldownAfterRefusal) {
  ASSERT_EQ(gate.admit(phone(1), t0, false), Decision::ask);
  gate.refuse(phone(1), t0);
  EXPECT_FALSE(gate.pending);
  EXPECT_EQ(gate.admit(phone(1), t0 + 59s, false), Decision::coolingDown);
  EXPECT_EQ(gate.admit(phone(2), t0 + 59s, false), Decision::ask);  // another phone is not held back
  gate.withdraw(phone(2));
  // At exactly the end the cool-down no longer refuses; the prompt limit decides.
  EXPECT_EQ(gate.admit(phone(1), t0 + 60s, false), Decision::ask);
}

TEST_F(PairingRequestGateTest, RefuseOfAnUntrackedPhoneStillCoolsItDown) {
  gate.refuse(phone(7), t0);
  EXPECT_EQ(gate.admit(phone(7), t0 + 1s, false), Decision::coolingDown);
}

TEST_F(PairingRequestGateTest, OneRequestAtATime) {
  ASSERT_EQ(gate.admit(phone(1), t0, false), Decision::ask);
  EXPECT_EQ(gate.admit(phone(1), t0 + 1s, false), Decision::alreadyAsking);
  EXPECT_EQ(gate.admit(phone(2), t0 + 1s, false), Decision::busy);
  // Neither counted as a prompt: two more phones may still be asked about.
  gate.withdraw(phone(1));
  EXPECT_EQ(gate.admit(phone(2), t0 + 2s, false), Decision::ask);
  gate.withdraw(phone(2));
  EXPECT_EQ(gate.admit(phone(3), t0 + 3s, false), Decision::ask);
  gate.withdraw(phone(3));
  // Phones 1, 2 and 3 used up the three prompts at 0, 2 and 3 s.
  EXPECT_EQ(gate.admit(phone(4), t0 + 4s, false), Decision::tooManyPrompts);
}

TEST_F(PairingRequestGateTest, ApprovedPhoneProceedsOthersAreBusy) {
  ASSERT_EQ(gate.admit(phone(1), t0, false), Decision::ask);
  gate.approve(phone(2));  // not pending: nothing happens
  EXPECT_FALSE(gate.approved);
  gate.approve(phone(1));
  EXPECT_TRUE(gate.isApproved(phone(1)));
  EXPECT_FALSE(gate.pending);
  EXPECT_EQ(gate.admit(phone(1), t0 + 1s, true), Decision::proceed);
  EXPECT_EQ(gate.admit(phone(2), t0 + 1s, true), Decision::busy);
  // Refusing also ends an approval that was already given.
  gate.refuse(phone(1), t0 + 2s);
  EXPECT_FALSE(gate.approved);
}

TEST_F(PairingRequestGateTest, CodeShownWithoutRequestLetsEveryPhoneProceed) {
  gate.refuse(phone(1), t0);
  for (int i = 0; i < 5; ++i) {
    // Phone 1 is still cooling down here, yet a shown code lets it through.
    EXPECT_EQ(gate.admit(phone(1), t0 + 1s, true), Decision::proceed);
    EXPECT_EQ(gate.admit(phone(static_cast<std::uint8_t>(10 + i)), t0 + 1s, true), Decision::proceed);
  }
  // No prompt was counted.
  for (std::uint8_t i = 0; i < 3; ++i) {
    ASSERT_EQ(gate.admit(phone(20 + i), t0 + 2s, false), Decision::ask);
    gate.withdraw(phone(20 + i));
  }
}

TEST_F(PairingRequestGateTest, WithdrawLeavesNoCooldown) {
  ASSERT_EQ(gate.admit(phone(1), t0, false), Decision::ask);
  // Phone 2 is not the pending one, so this must leave phone 1's request alone.
  gate.withdraw(phone(2));
  EXPECT_EQ(gate.pending, phone(1));
  gate.withdraw(phone(1));
  EXPECT_FALSE(gate.pending);
  EXPECT_EQ(gate.admit(phone(1), t0 + 1s, false), Decision::ask);
}

}  // namespace
}  // namespace pairing
