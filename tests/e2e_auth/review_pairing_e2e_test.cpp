/*
 * Tests pairing through a review window, where the code is not shown by the host but computed from
 * a shared secret and the time. The harness runs with a stopped clock and prints the window's
 * secret when it starts listening; ReviewHarness picks that up and computes right and wrong codes
 * for any step. Each phone then pairs over a relay link, and the test compares the phone's answer
 * with the outcome the host reports. Every attempt has to consume its own outcome, or the next one
 * would read a stale report.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "harness_process.hpp"
#include "protocol/byte_codec.hpp"
#include "security/crypto.hpp"
#include "support/phone/test_phone.hpp"
#include "support/hex.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::HarnessProcess;
using nlohmann::json;
using phone::TestPhone;
using protocol::Bytes;
using protocol::ProtocolMessage;

// The window's clock stands still 150 s into step 6,000,000.
constexpr std::uint64_t windowStep = 6'000'000;
// A step lasts 300 s, so this is 1,800,000,150. Standing in the middle of the step keeps the clock
// 150 s from either edge.
const std::string windowTime = std::to_string(windowStep * 300 + 150);

// The review code of a time step, derived from the window's secret.
std::string reviewCode(const Bytes& secret, std::uint64_t step) {
  // The authenticated message is the label, one zero byte and the step as a 64-bit integer. It
  // must match the host's byte for byte, or no code would be accepted.
  const std::string_view label = "DgdMhitvl-IdmxbiHwrqdanTrst-h9";
  Bytes message(label.begin(), label.end());
  message.push_back(0);
  protocol::appendUInt64(message, step);
  auto mac = security::crypto::hmacSha256(secret, {message});
  // Reads the first four bytes of the tag as one number, most significant byte first.
  const std::uint32_t value = std::uint32_t(mac[0]) << 24 | std::uint32_t(mac[1]) << 16 |
                              std::uint32_t(mac[2]) << 8 | std::uint32_t(mac[3]);
  char text[9];
  // Keeps the last eight decimal digits and pads with zeros: 4,294,967,295 becomes 94967295, and
  // 100,000,042 becomes 00000042. The buffer's nine characters hold the digits and the terminator.
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(value % 100'000'000u));
  return text;
}

struct ReviewHarness {
  HarnessProcess harness{{"--link-class", "relay", "--review-window", windowTime}};
  Bytes secret;

  // The harness's constructor has already consumed the listening line, so a new wait would miss
  // it; the secret is taken from the lines kept. If the child did not start, the secret stays
  // empty, which the tests catch by checking for 32 bytes.
  ReviewHarness() {
    for (const auto& line : harness.lines()) {
      if (line.value("event", "") == "listening" && line.contains("reviewSecret")) {
        secret = testsupport::bytesFromHex(line["reviewSecret"].get<std::string>());
      }
    }
  }
  std::string code(std::uint64_t step) const { return reviewCode(secret, step); }
  // A code of neither acceptable step.
  std::string wrongCode(std::uint64_t salt) const {
    // Walks back from a step that is too old, beginning at 5,999,997 for salt 1. Different steps
    // can give the same eight digits by chance, so a candidate equal to one of the two valid codes
    // is passed over.
    for (std::uint64_t step = windowStep - 2 - salt;; --step) {
      auto candidate = code(step);
      if (candidate != code(windowStep) && candidate != code(windowStep - 1)) return candidate;
    }
  }
  // Returns the next outcome, good or bad, so it must be called once for every attempt.
  std::optional<json> outcome() {
    return harness.waitFor([](const json& l) { return l.value("event", "") == "outcome"; });
  }
};

const Bytes assertion = protocol::toBytes("review-account-assertion");

TEST(ReviewPairingEndToEnd, AcceptsTheCodesOfTheCurrentAndThePreviousStep) {
  ReviewHarness host;
  ASSERT_TRUE(host.harness.started());
  ASSERT_EQ(host.secret.size(), 32u);

  struct Case {
    const char* name;
    std::uint64_t step;
    std::optional<Bytes> assertion;
    const char* refusal;  // none when the phone pairs
    const char* outcome;
  };
  // The clock stands in step 6,000,000, so 5,999,999 is still accepted and 5,999,998 is not. The
  // last case has a right code, which leaves the absent assertion as the only reason to refuse.
  const Case cases[] = {
      {"current step", windowStep, assertion, nullptr, nullptr},
      {"previous step", windowStep - 1, assertion, nullptr, nullptr},
      {"two steps ago", windowStep - 2, assertion, "v2.incorrect_pairing_code",
       "Review pairing refused: v2.incorrect_pairing_code"},
      {"no account assertion", windowStep, std::nullopt, "v2.account_unverified",
       "Review pairing refused: v2.account_unverified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = TestPhone::connect(host.harness.port());
    ASSERT_TRUE(phone);
    TestPhone::Exchange exchange;
    if (c.assertion) {
      exchange = phone->reviewPair(host.code(c.step), *c.assertion);
    } else {
      // reviewPair takes an assertion, so the case without one goes through ordinary pairing, with
      // the relay link set by hand.
      TestPhone::PairingOptions options;
      options.phoneLink = protocol::LinkClass::relay;
      exchange = phone->pair(host.code(c.step), options);
    }
    // The refused cases get a challenge as well: the code and the assertion are judged only after
    // it.
    ASSERT_TRUE(exchange.challenge) << exchange.reason();
    EXPECT_EQ(exchange.challenge->mode, protocol::AuthMode::pairingRequired);
    EXPECT_EQ(exchange.challenge->macLink, protocol::LinkClass::relay);
    if (!c.refusal) {
      ASSERT_TRUE(exchange.authenticated()) << exchange.reason();
      EXPECT_TRUE(exchange.macConfirmValid && exchange.macIdentityValid);
      // The window counts the phone before the outcome is handed back.
      auto counted = host.harness.waitForEvent("reviewPaired");
      ASSERT_TRUE(counted);
      EXPECT_EQ((*counted)["phone"], phone->identity().deviceID.uuidString());
      // Must come after the wait for reviewPaired. Looking for the outcome first would read past
      // that event and lose it.
      auto outcome = host.outcome();
      ASSERT_TRUE(outcome);
      EXPECT_TRUE((*outcome)["authenticated"].get<bool>());
      EXPECT_EQ((*outcome)["phone"], phone->identity().deviceID.uuidString());
      // The pairing session carries the link on.
      ASSERT_TRUE(phone->sendSealed(ProtocolMessage::ping(3)));
      auto reply = phone->receiveSealed();
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, ProtocolMessage::pong(3));
      // Counter 1 was the Mac's sealed identity and 2 is the pong.
      EXPECT_EQ(phone->records().receivedCounter(), 2u);
    } else {
      auto outcome = host.outcome();
      ASSERT_TRUE(outcome);
      ASSERT_TRUE(exchange.result);
      EXPECT_FALSE(exchange.result->accepted);
      EXPECT_EQ(exchange.reason(), c.refusal);
      EXPECT_FALSE((*outcome)["authenticated"].get<bool>());
      EXPECT_EQ((*outcome)["reason"], c.outcome);
      EXPECT_TRUE(phone->waitForClose());
    }
  }
}

TEST(ReviewPairingEndToEnd, FiveWrongCodesStartACoolDown) {
  ReviewHarness host;
  ASSERT_TRUE(host.harness.started());
  ASSERT_EQ(host.secret.size(), 32u);

  for (std::uint64_t attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    auto phone = TestPhone::connect(host.harness.port());
    ASSERT_TRUE(phone);
    // The attempt number is the salt, so each try starts its search at a different step, from
    // 5,999,997 down to 5,999,993.
    auto exchange = phone->reviewPair(host.wrongCode(attempt), assertion);
    ASSERT_TRUE(exchange.result);
    EXPECT_FALSE(exchange.macConfirm);
    // The fifth wrong code already brings the phone the cool-down text, while the host still
    // reports that attempt as an incorrect code.
    EXPECT_EQ(exchange.reason(), attempt < 5 ? "v2.incorrect_pairing_code" : "Too many incorrect pairing codes.");
    auto outcome = host.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["reason"], "Review pairing refused: v2.incorrect_pairing_code");
    EXPECT_TRUE(phone->waitForClose());
  }

  // The next phone is turned away before its (right) code is looked at.
  auto phone = TestPhone::connect(host.harness.port());
  ASSERT_TRUE(phone);
  auto exchange = phone->reviewPair(host.code(windowStep), assertion);
  // The cool-down is announced after the challenge and not by refusing the hello.
  ASSERT_TRUE(exchange.challenge);
  ASSERT_TRUE(exchange.result);
  EXPECT_FALSE(exchange.macConfirm);
  EXPECT_EQ(exchange.reason(), "Too many incorrect pairing codes.");
  auto outcome = host.outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["reason"], "Review pairing is cooling down after wrong codes.");
  // A check for absence always lasts its full time when it succeeds, so the wait is short.
  EXPECT_FALSE(host.harness.waitForEvent("reviewPaired", 200ms));
}

}  // namespace
