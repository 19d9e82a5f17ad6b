#include "input/keyboard_stream_ledger.hpp"

#include <gtest/gtest.h>

#include "gate_fixtures.hpp"

namespace input::testing {
namespace {

using Ledger = KeyboardStreamLedger;
using Ack = protocol::KeyboardAckPayload;

const Uuid stream1 = uuid("57AEA400-0000-4000-8000-000000000001");

protocol::KeyboardInputPayload item(std::uint64_t sequence, const Uuid& stream = stream1) {
  return {stream, sequence, protocol::KeyboardInputPayload::Text{"k"}};
}
Ledger::Admission gap(std::uint64_t expected) { return Ledger::Answer{Ack::Gap{expected}}; }
const Ledger::Admission proceed = Ledger::Proceed{};
const Ledger::Admission ignore = Ledger::Ignore{};

// Admits and, for proceeded items, records `applied` as the session would.
Ledger::Admission admitAndApply(Ledger& ledger, std::uint64_t sequence, const Uuid& stream = stream1) {
  auto admission = ledger.admit(item(sequence, stream), phoneA);
  if (std::holds_alternative<Ledger::Proceed>(admission)) ledger.recordAnswer(item(sequence, stream), phoneA, Ack::Applied{});
  return admission;
}

TEST(KeyboardStreamLedger, SequencesFromOneAndRepeatsAnsweredFromStore) {
  Ledger ledger;
  EXPECT_EQ(admitAndApply(ledger, 1), proceed);
  EXPECT_EQ(admitAndApply(ledger, 2), proceed);
  EXPECT_EQ(admitAndApply(ledger, 3), proceed);
  EXPECT_EQ(ledger.admit(item(2), phoneA), Ledger::Admission{Ledger::Answer{Ack::Applied{}}});
  ledger.recordAnswer(item(5), phoneA, Ack::Refused{RefusalReason::agentActing});
  EXPECT_EQ(ledger.admit(item(5), phoneA), Ledger::Admission{Ledger::Answer{Ack::Refused{RefusalReason::agentActing}}});
  EXPECT_EQ(ledger.clock, 5u);
}

TEST(KeyboardStreamLedger, OutOfOrderItems) {
  struct Case {
    const char* name;
    std::uint64_t accepted;  // items 1..accepted admitted before, none answered
    std::uint64_t sequence;
    Ledger::Admission expected;
  };
  const Case cases[] = {
      {"fresh stream, first item 5", 0, 5, gap(1)},
      {"fresh stream, sequence 0", 0, 0, gap(1)},
      {"skips one", 2, 4, gap(3)},
      {"sequence 0 after items", 2, 0, gap(3)},
      {"admitted, answer not stored yet", 2, 2, ignore},
      {"511 behind", 1000, 489, ignore},
      {"512 behind", 1000, 488, gap(1001)},
      {"600 behind", 1000, 400, gap(1001)},
      {"next", 1000, 1001, proceed},
  };
  for (const auto& c : cases) {
    Ledger ledger;
    for (std::uint64_t s = 1; s <= c.accepted; ++s) ASSERT_EQ(ledger.admit(item(s), phoneA), proceed);
    EXPECT_EQ(ledger.admit(item(c.sequence), phoneA), c.expected) << c.name;
    const auto& stream = ledger.streams.at(phoneA).at(stream1);
    EXPECT_EQ(stream.accepted, c.sequence == c.accepted + 1 ? c.sequence : c.accepted) << c.name;
  }
}

TEST(KeyboardStreamLedger, GapThenTheExpectedItemProceeds) {
  Ledger ledger;
  admitAndApply(ledger, 1);
  admitAndApply(ledger, 2);
  EXPECT_EQ(ledger.admit(item(4), phoneA), gap(3));
  EXPECT_EQ(ledger.admit(item(3), phoneA), proceed);
  EXPECT_EQ(ledger.admit(item(4), phoneA), proceed);
  // A gap is never stored as an answer.
  EXPECT_FALSE(ledger.streams.at(phoneA).at(stream1).answers.contains(4));
}

TEST(KeyboardStreamLedger, KeepsTheAnswersOfTheLast512Sequences) {
  Ledger ledger;
  for (std::uint64_t s = 1; s <= 600; ++s) ASSERT_EQ(admitAndApply(ledger, s), proceed);
  const auto& answers = ledger.streams.at(phoneA).at(stream1).answers;
  EXPECT_EQ(answers.size(), 512u);
  EXPECT_FALSE(answers.contains(88));
  EXPECT_TRUE(answers.contains(89));
  EXPECT_EQ(ledger.admit(item(89), phoneA), Ledger::Admission{Ledger::Answer{Ack::Applied{}}});
  EXPECT_EQ(ledger.admit(item(88), phoneA), gap(601));
}

TEST(KeyboardStreamLedger, RecordingForUnknownPhoneOrStreamChangesNothing) {
  Ledger ledger;
  ledger.recordAnswer(item(1), phoneA, Ack::Applied{});
  EXPECT_TRUE(ledger.streams.empty());
  ledger.admit(item(1), phoneA);
  const Ledger before = ledger;
  ledger.recordAnswer(item(1, stream1), phoneB, Ack::Applied{});
  ledger.recordAnswer(item(1, linkV1), phoneA, Ack::Applied{});
  EXPECT_EQ(ledger, before);
}

TEST(KeyboardStreamLedger, AFifthStreamEvictsTheLeastRecentlyUsed) {
  Ledger ledger;
  const Uuid s[] = {uuid("00000000-0000-4000-8000-000000000001"), uuid("00000000-0000-4000-8000-000000000002"),
                    uuid("00000000-0000-4000-8000-000000000003"), uuid("00000000-0000-4000-8000-000000000004"),
                    uuid("00000000-0000-4000-8000-000000000005")};
  for (const auto& stream : {s[0], s[1], s[2], s[3]})
    for (std::uint64_t q = 1; q <= 6; ++q) admitAndApply(ledger, q, stream);
  admitAndApply(ledger, 7, s[0]);  // stream 0 used again: stream 1 is now the oldest
  admitAndApply(ledger, 1, s[4]);
  EXPECT_EQ(ledger.streams.at(phoneA).size(), Ledger::maxStreamsPerPhone);
  EXPECT_FALSE(ledger.streams.at(phoneA).contains(s[1]));
  // The evicted stream starts over.
  EXPECT_EQ(ledger.admit(item(7, s[1]), phoneA), gap(1));
  // Other phones have streams of their own.
  EXPECT_EQ(ledger.admit(item(1, s[1]), phoneB), proceed);
  EXPECT_EQ(ledger.streams.at(phoneA).size(), Ledger::maxStreamsPerPhone);
}

}  // namespace
}  // namespace input::testing
