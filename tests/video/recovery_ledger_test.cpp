/*
 * Exercises the ledger that answers each failure with the rung of recovery to try, or with a block
 * once the options run out. Repeated evidence climbs the policy's ladder, while new evidence
 * restarts it until the limit on situations is reached. noteSituation() can lift a block, and
 * noteHealthy() resets the ledger after a lasting restoration. Times are plain numbers passed in
 * by the test, so no clock is involved.
 */
#include "video/recovery_ledger.hpp"

#include <gtest/gtest.h>

namespace video {
namespace {

using Answer = RecoveryLedger::Answer;

RecoveryLedger streamerLedger() { return RecoveryLedger(RecoveryLedger::streamerPolicy()); }

TEST(RecoveryLedgerTest, StreamerLadderWithOneSituation) {
  auto ledger = streamerLedger();
  // Three cycles on rung 0 and two on rung 1 use up the ladder, so the sixth failure blocks. A
  // blocked answer carries rung 0, while ledger.rung moves to 2, one past the last rung.
  const Answer expected[] = {{0, false}, {0, false}, {0, false}, {1, false}, {1, false}, {0, true}};
  const int cycles[] = {1, 2, 3, 1, 2, 1};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(ledger.record("capture_stopped", "display:1|x:1", i), expected[i]);
    EXPECT_EQ(ledger.cyclesAtRung, cycles[i]);
  }
  EXPECT_TRUE(ledger.isBlocked);
  EXPECT_EQ(ledger.rung, 2);
  EXPECT_EQ(ledger.history.back().rung, 2);
  EXPECT_EQ(ledger.summary(), "recovery failure=capture_stopped rung=2 cycle=6 situations=1 blocked=true");
}

TEST(RecoveryLedgerTest, LadderShapes) {
  // The policy lists the cycles per rung, then the healthy time needed and the limit on
  // situations. With no rungs the first failure blocks, yet it is still written to the history.
  RecoveryLedger empty({{}, 5.0, 6});
  EXPECT_EQ(empty.record("f", "e", 0), (Answer{0, true}));
  EXPECT_EQ(empty.history.size(), 1u);

  // A rung with zero cycles is passed over, so the second failure goes from rung 0 straight to
  // rung 2.
  RecoveryLedger skipping({{1, 0, 2}, 5.0, 6});
  EXPECT_EQ(skipping.record("f", "e", 0), (Answer{0, false}));
  EXPECT_EQ(skipping.record("f", "e", 1), (Answer{2, false}));
  EXPECT_EQ(skipping.cyclesAtRung, 1);
}

TEST(RecoveryLedgerTest, NewEvidenceRestartsTheLadderUntilTooManySituations) {
  RecoveryLedger ledger({{3, 2}, 5.0, 2});
  ledger.record("f", "a", 0);
  ledger.record("f", "a", 1);
  ledger.record("f", "a", 2);
  ledger.record("f", "a", 3);
  ASSERT_EQ(ledger.rung, 1);
  EXPECT_EQ(ledger.record("f", "b", 4), (Answer{0, false}));
  EXPECT_EQ(ledger.cyclesAtRung, 1);
  // "a" and "b" fill the limit of 2, so "c" blocks. It enters the history but not the list of
  // situations.
  EXPECT_EQ(ledger.record("f", "c", 5), (Answer{0, true}));
  EXPECT_EQ(ledger.history.back().evidence, "c");
  EXPECT_EQ(ledger.situations.size(), 2u);
}

TEST(RecoveryLedgerTest, RecordingWhileBlockedOnlyClearsRestoration) {
  RecoveryLedger ledger({{}, 5.0, 6});
  ledger.record("f", "e", 0);
  ledger.restoredAt = 3.0;
  const auto before = ledger.history;
  EXPECT_EQ(ledger.record("f", "other", 4), (Answer{0, true}));
  EXPECT_EQ(ledger.history, before);
  EXPECT_EQ(ledger.restoredAt, std::nullopt);
  EXPECT_EQ(ledger.situations.size(), 1u);
}

TEST(RecoveryLedgerTest, Situations) {
  RecoveryLedger ledger({{}, 5.0, 2});
  ledger.record("f", "e", 0);
  ASSERT_TRUE(ledger.isBlocked);
  EXPECT_FALSE(ledger.noteSituation("e"));  // known while blocked
  EXPECT_TRUE(ledger.isBlocked);
  ledger.restoredAt = 1.0;
  EXPECT_TRUE(ledger.noteSituation("wake:1"));  // new: unblocks, keeps history
  EXPECT_FALSE(ledger.isBlocked);
  EXPECT_EQ(ledger.history.size(), 1u);
  EXPECT_EQ(ledger.restoredAt, 1.0);
  ledger.record("f", "e", 2);
  ASSERT_TRUE(ledger.isBlocked);
  // "e" and "wake:1" already fill the limit of 2, so this one cannot lift the block. Passing no
  // situation, as below, resets everything but the policy.
  EXPECT_FALSE(ledger.noteSituation("wake:2"));  // list full
  EXPECT_TRUE(ledger.noteSituation(std::nullopt));
  EXPECT_EQ(ledger, RecoveryLedger(ledger.policy));
}

TEST(RecoveryLedgerTest, HealthyAfterRestoration) {
  auto ledger = streamerLedger();
  ledger.record("f", "e", 0);
  EXPECT_FALSE(ledger.noteHealthy(100));  // never restored
  ledger.restoredAt = 10.0;
  // Restored at 10.0 with 5.0 required, the ledger resets from 15.0 on, that moment included.
  EXPECT_FALSE(ledger.noteHealthy(14.9));
  EXPECT_TRUE(ledger.noteHealthy(15.0));
  EXPECT_EQ(ledger, streamerLedger());
}

TEST(RecoveryLedgerTest, Backoff) {
  using std::chrono::milliseconds;
  struct Case {
    int rung, cycles;
    milliseconds wait;
  };
  // The wait doubles with each cycle: on rung 0, cycle 5 gives 500 * 16 = 8000 ms, and cycle 9
  // gives no more. Cycle 0 counts as cycle 1. Rung 1 starts at 4000 ms, so its cycle 3 gives
  // 16000.
  const Case cases[] = {{0, 0, milliseconds(500)},  {0, 1, milliseconds(500)},  {0, 2, milliseconds(1000)},
                        {0, 5, milliseconds(8000)}, {0, 9, milliseconds(8000)}, {1, 1, milliseconds(4000)},
                        {1, 3, milliseconds(16000)}, {2, 9, milliseconds(64000)}};
  for (const auto& c : cases) EXPECT_EQ(RecoveryLedger::backoff(c.rung, c.cycles), c.wait) << c.rung << "/" << c.cycles;
}

TEST(RecoveryLedgerTest, HistoryKeepsTheLast32) {
  RecoveryLedger ledger({{1000}, 5.0, 6});
  EXPECT_EQ(ledger.summary(), "recovery none");
  // The rung of 1000 cycles keeps the ledger from blocking. Forty records at times 0 to 39 leave
  // the last 32, so the oldest is at 8, and the cycle in the summary stops at 32 too.
  for (int i = 0; i < 40; ++i) ledger.record("capture_stopped", "e", i);
  EXPECT_EQ(ledger.history.size(), 32u);
  EXPECT_EQ(ledger.history.front().at, 8.0);
  EXPECT_EQ(ledger.summary(), "recovery failure=capture_stopped rung=0 cycle=32 situations=1 blocked=false");
}

}  // namespace
}  // namespace video
