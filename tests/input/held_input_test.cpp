/*
 * Covers input that waits while a phone is taking over, and how a change of standing lets go of
 * pressed buttons and keys. HeldInput::drain returns the waiting messages with keep flags, and the
 * reevaluate tests show which messages are then applied or refused under the new facts. Many tests
 * share one pattern: a first evaluation publishes a standing, admit fills the queue or the record
 * of presses, and a second evaluation yields effects compared in exact order. The first step
 * matters because a release on demotion depends on the standing published before it. The last
 * tests let go through releaseEffects, release and releaseAll instead.
 */
#include <gtest/gtest.h>

#include "gate_fixtures.hpp"
#include "input/input_gate.hpp"

namespace input::testing {
namespace {

using S = AuthorityState;
using R = RefusalReason;

// Passes the fixture's bounds lookup along, so absolute input replayed by an evaluation resolves
// to the same mainRect and sideRect that admit finds through layout().
Gate::Effects reevaluate(Gate& gate, std::vector<Uuid> phones, const Gate::Facts& facts, Instant now) {
  return gate.reevaluate(phones, facts, now, boundsFunction());
}

// Staleness belongs to the whole queue, not to single items: one message past the limit turns the
// keep flag off for presses and motion alike. Releases keep their flag whatever their age, because
// a dropped release would leave a button or key down.
TEST(HeldInputDrain, OneOldItemMakesEveryNonReleaseStale) {
  HeldInput input;
  // Ages at the second drain, 2 s + 1 ns: the first press is 1 ns over the limit, the next four
  // items are 1 s + 1 ns old and the move is 1 ns old. The move is still marked false, because the
  // first press is stale.
  input.items = {{button(MouseButton::left, true), 0},
                 {buttonCurrent(MouseButton::right, false), sec},
                 {key(SpecialKey::escape, false), sec},
                 {key(SpecialKey::escape, true), sec},
                 {button(MouseButton::left, false), sec},
                 {move(), 2 * sec}};
  // drain empties the queue it is called on, so the two points in time need separate copies of the
  // same items.
  HeldInput copy = input;
  // Exactly two seconds is not yet too old.
  auto fresh = copy.drain(2 * sec);
  for (const auto& [m, keep] : fresh) EXPECT_TRUE(keep) << protocol::describe(m.kind);
  EXPECT_TRUE(copy.items.empty());

  auto old = input.drain(2 * sec + 1);
  std::vector<bool> keeps;
  for (const auto& [m, keep] : old) keeps.push_back(keep);
  // The three true entries are the releases of right, escape and left. They stay in queue order,
  // so a release that follows its press still follows it after the drain.
  EXPECT_EQ(keeps, (std::vector<bool>{false, true, true, false, true, false}));
}

// Ages must be computed as now minus received in unsigned arithmetic, where the wrap cancels out.
// Comparing the two instants directly would place the item far in the future.
TEST(HeldInputDrain, AgeUsesWrappingSubtraction) {
  HeldInput input;
  // Received at 2^64 - 1 - sec and drained at sec / 2, the item is sec / 2 + sec + 1 ns old, about
  // 1.5 s, so it is still within the two-second limit.
  input.items = {{move(), UINT64_MAX - sec}};  // received just before the counter wrapped
  EXPECT_TRUE(input.drain(sec / 2).front().second);
}

TEST(InputGateReevaluate, FirstEvaluationPublishesOnlyAndRepeatsAreSilent) {
  Gate gate;
  // Leaves a recorded press behind before anything is published. The evaluation that follows still
  // emits no release, since without an earlier published standing there is nothing to be demoted
  // from.
  gate.admit(button(MouseButton::left, true), phoneA, noTask(), sec, layout());
  EXPECT_EQ(reevaluate(gate, {phoneA}, agentActing(phoneA), sec), Gate::Effects{published(phoneA, S::agentActing)});
  // The standing is compared with the published one, so an unchanged result yields no effects,
  // however much time has passed.
  EXPECT_TRUE(reevaluate(gate, {phoneA}, agentActing(phoneA), 2 * sec).empty());
  EXPECT_EQ(gate.published.at(phoneA), S::agentActing);
}

// Control is lost when a phone leaves takeoverActive for any other standing, or leaves allowed for
// anything but takeoverActive. Going from allowed to takeoverActive keeps the presses, as the
// phone may go on using them, whereas the reverse step lets go although both standings admit
// input.
TEST(InputGateReevaluate, ReleasesOnlyOnDemotion) {
  struct Case {
    const char* name;
    Gate::Facts before;
    Gate::Facts after;
    bool releases;
  };
  const Case cases[] = {
      {"takeover active to allowed", takeoverActive(phoneA), noTask(), true},
      {"takeover active to agent acting", takeoverActive(phoneA), agentActing(phoneA), true},
      {"takeover active to pending", takeoverActive(phoneA), takeoverPending(phoneA), true},
      {"takeover active to locked", takeoverActive(phoneA), locked(), true},
      {"allowed to agent acting", noTask(), agentActing(phoneA), true},
      {"allowed to pending", noTask(), takeoverPending(phoneA), true},
      {"allowed to other device task", noTask(), task(phoneB), true},
      {"allowed to locked", noTask(), locked(), true},
      {"allowed to takeover active", noTask(), takeoverActive(phoneA), false},
      {"agent acting to allowed", agentActing(phoneA), noTask(), false},
      {"locked to allowed", locked(), noTask(), false},
      {"pending to takeover active", takeoverPending(phoneA), takeoverActive(phoneA), false},
      {"resuming to agent acting", ownTask(phoneA, activity(A::Resuming{})), agentActing(phoneA), false},
  };
  for (const auto& c : cases) {
    Gate gate;
    // Publishes the starting standing. Without it the second call would be a first evaluation, and
    // no row could show a release.
    reevaluate(gate, {phoneA}, c.before, sec);
    // Presses recorded directly: the standings above refuse most input.
    gate.heldButtons[phoneA] = {MouseButton::right, MouseButton::left};
    gate.heldKeys[phoneA] = {SpecialKey::z, SpecialKey::delete_};
    const auto effects = reevaluate(gate, {phoneA}, c.after, 2 * sec);
    ASSERT_FALSE(effects.empty()) << c.name;
    // The publication comes first and the release directly after it, so whoever carries out the
    // effects learns of the new standing before the controls go up.
    EXPECT_TRUE(std::holds_alternative<Gate::Publish>(effects.front())) << c.name;
    if (c.releases) {
      EXPECT_EQ(effects.size(), 2u) << c.name;
      EXPECT_EQ(effects.back(),
                released(phoneA, {MouseButton::left, MouseButton::right}, {SpecialKey::delete_, SpecialKey::z}))
          << c.name;
      // The phone's entry disappears altogether instead of staying behind as an empty set. Code
      // that asks contains(phone) relies on that.
      EXPECT_FALSE(gate.heldButtons.contains(phoneA)) << c.name;
      EXPECT_FALSE(gate.heldKeys.contains(phoneA)) << c.name;
    } else {
      EXPECT_EQ(effects.size(), 1u) << c.name;
      EXPECT_TRUE(gate.heldButtons.contains(phoneA)) << c.name;
    }
  }
}

// Runs the same press, release and keyboard text on both sides of the age limit. Only the replay
// time differs, by one nanosecond, and it decides between replaying everything and replaying the
// release alone.
TEST(InputGateReevaluate, TakeoverReplaysFreshInputAndOnlyReleasesOfOldInput) {
  for (const Instant age : {2 * sec, 2 * sec + 1}) {
    Gate gate;
    // Publishes takeoverPending at time 0, so that the later evaluation is a real change and
    // begins with a publication.
    reevaluate(gate, {phoneA}, takeoverPending(phoneA), 0);
    const auto pending = takeoverPending(phoneA);
    const Instant t0 = 10 * sec;
    EXPECT_TRUE(gate.admit(button(MouseButton::left, true), phoneA, pending, t0, layout()).empty());
    // At the later replay time this release is 2 s + 1 ns - 1 ms old and so within the limit
    // itself. It would be applied in either run, while the equally young keyboard text is refused
    // because of the old press.
    EXPECT_TRUE(gate.admit(button(MouseButton::left, false), phoneA, pending, t0 + ms, layout()).empty());
    EXPECT_TRUE(gate.admit(keyboardText(4), phoneA, pending, t0 + 2 * ms, layout()).empty());

    // In the stale run the reason stays takeoverPending although the phone now has control: it
    // names the standing under which the input waited. Two messages are refused but one notice is
    // sent, since both refusals happen at the same instant. The keyboard text is still answered
    // with its own Unapplied.
    const auto effects = reevaluate(gate, {phoneA}, takeoverActive(phoneA), t0 + age);
    if (age == 2 * sec) {
      EXPECT_EQ(effects, (Gate::Effects{published(phoneA, S::takeoverActive),
                                        applied(phoneA, button(MouseButton::left, true), mainRect),
                                        applied(phoneA, button(MouseButton::left, false), mainRect),
                                        applied(phoneA, keyboardText(4))}));
    } else {
      // The old press is refused; its release still lands, with no button
      // recorded it is applied as sent.
      EXPECT_EQ(effects, (Gate::Effects{published(phoneA, S::takeoverActive), refused(phoneA, R::takeoverPending),
                                        notified(phoneA, R::takeoverPending),
                                        applied(phoneA, button(MouseButton::left, false), mainRect),
                                        refused(phoneA, R::takeoverPending),
                                        Gate::Unapplied{phoneA, keyboardText(4), R::takeoverPending}}));
    }
    EXPECT_FALSE(gate.held.contains(phoneA));
    // Holds in both runs for different reasons: the fresh replay records the press and then its
    // release, while the stale one never applies the press.
    EXPECT_FALSE(gate.heldButtons.contains(phoneA));
  }
}

// Replay depends on the queue and the present standing, not on a transition. Otherwise messages
// could stay in the queue when the published standing already matches the facts.
TEST(InputGateReevaluate, HeldInputStaysWhilePendingAndReplaysEvenWithoutAStateChange) {
  Gate gate;
  reevaluate(gate, {phoneA}, takeoverPending(phoneA), 0);
  gate.admit(relMove(), phoneA, takeoverPending(phoneA), sec, layout());
  // Still pending, so the evaluation neither publishes nor drains; the next line confirms that the
  // message is kept.
  EXPECT_TRUE(reevaluate(gate, {phoneA}, takeoverPending(phoneA), sec).empty());
  EXPECT_EQ(gate.held.at(phoneA).items.size(), 1u);
  // Facts moved on without a re-evaluation in between.
  reevaluate(gate, {phoneA}, takeoverPending(phoneA), sec);
  // Written by hand to make the published standing equal to what the next evaluation computes.
  // That evaluation then has nothing to publish, and the replayed move is its sole effect.
  gate.published[phoneA] = S::takeoverActive;
  EXPECT_EQ(reevaluate(gate, {phoneA}, takeoverActive(phoneA), sec), Gate::Effects{applied(phoneA, relMove())});
}

// When the wait ends without control, fresh items are judged one at a time under the new standing,
// and the refusals carry that standing's reason. This differs from stale items, which are refused
// with takeoverPending.
TEST(InputGateReevaluate, HeldInputRefusedItemByItemWhenControlGoesElsewhere) {
  struct Case {
    Gate::Facts facts;
    S state;
    R reason;
  };
  for (const auto& [facts, state, reason] : {Case{task(phoneB), S::otherDeviceTask, R::otherDeviceTask},
                                             Case{locked(), S::screenLocked, R::screenLocked},
                                             Case{agentActing(phoneA), S::agentActing, R::agentActing}}) {
    Gate gate;
    reevaluate(gate, {phoneA}, takeoverPending(phoneA), 0);
    // A release with no recorded press gets no special treatment and is refused like other input.
    // It is the first refusal, so the single notice follows it.
    gate.admit(button(MouseButton::left, false), phoneA, takeoverPending(phoneA), sec, layout());
    // Selecting a display is not gated, so this message is applied between two refused ones and
    // still updates gate.targets.
    gate.admit(target(2, 4), phoneA, takeoverPending(phoneA), sec, layout());
    gate.admit(keyboardText(1), phoneA, takeoverPending(phoneA), sec, layout());
    const auto effects = reevaluate(gate, {phoneA}, facts, sec + ms);
    EXPECT_EQ(effects, (Gate::Effects{published(phoneA, state), refused(phoneA, reason),
                                      notified(phoneA, reason), applied(phoneA, target(2, 4)), refused(phoneA, reason),
                                      Gate::Unapplied{phoneA, keyboardText(1), reason}}));
    EXPECT_EQ(gate.targets.at(phoneA), (protocol::InputTargetPayload{2, 4}));
  }
}

// The result must not depend on the order or repetition of the phones passed in. Each phone's
// publication is followed at once by its own replay, before the next phone's turn.
TEST(InputGateReevaluate, PhonesInTheTextOrderOfTheirIdentifiers) {
  Gate gate;
  // Each phone holds one message while it waits to take over.
  for (const auto& phone : {phoneB, phoneA, phoneC}) {
    reevaluate(gate, {phone}, takeoverPending(phone), 0);
    gate.admit(relMove(), phone, takeoverPending(phone), sec, layout());
  }
  // phoneA is passed twice but appears once in the result, so duplicates collapse.
  const auto effects = reevaluate(gate, {phoneB, phoneA, phoneC, phoneA}, noTask(), sec);
  // 0CCC… < AAAA… < BBBB…
  EXPECT_EQ(effects, (Gate::Effects{published(phoneC, S::allowed), applied(phoneC, relMove()),
                                    published(phoneA, S::allowed), applied(phoneA, relMove()),
                                    published(phoneB, S::allowed), applied(phoneB, relMove())}));
  // Pins the property of the fixture identifiers that the expected order above rests on.
  EXPECT_LT(phoneC.uuidString(), phoneA.uuidString());
}

TEST(InputGateReevaluate, PhonesOutsideTheSetAreLeftAlone) {
  Gate gate;
  reevaluate(gate, {phoneA, phoneB}, noTask(), 0);
  gate.heldButtons[phoneB] = {MouseButton::left};
  // phoneA had nothing pressed, so its demotion from allowed to screenLocked gives a publication
  // without a release.
  EXPECT_EQ(reevaluate(gate, {phoneA}, locked(), sec), Gate::Effects{published(phoneA, S::screenLocked)});
  EXPECT_EQ(gate.published.at(phoneB), S::allowed);
  // Under the same locked facts phoneB would be demoted as well, but its press stays until an
  // evaluation includes it.
  EXPECT_TRUE(gate.heldButtons.contains(phoneB));
}

// Replayed items pass the same display and power checks as live input, and a target replayed
// earlier in the queue already counts for the items behind it.
TEST(InputGateReevaluate, ReplayChecksDisplaysAndPowerCommands) {
  Gate gate;
  reevaluate(gate, {phoneA}, takeoverPending(phoneA), 0);
  const auto pending = takeoverPending(phoneA);
  // Makes display 2 at generation 5 a valid aim. Generation 6, which is targeted later, has no
  // run.
  gate.noteRun(phoneA, linkV1, 2, 5);
  gate.admit(move(), phoneA, pending, sec, layout());
  // This target waits behind the move instead of applying at once. The first move therefore still
  // goes to the main display and the second to display 2.
  gate.admit(target(2, 5), phoneA, pending, sec, layout());
  gate.admit(move(), phoneA, pending, sec, layout());
  gate.admit(target(2, 6), phoneA, pending, sec, layout());
  gate.admit(move(), phoneA, pending, sec, layout());
  gate.admit(command(protocol::SystemCommand::sleep), phoneA, pending, sec, layout());
  // Approval: allowed, yet the phone's own task still runs.
  const auto effects = reevaluate(gate, {phoneA}, ownTask(phoneA, activity(A::Idle{})), sec);
  // The third move is aimed at generation 6 and refused as stale, with a notice. The sleep command
  // is refused because the phone's own task is still present, and it brings no second notice at
  // the same instant.
  EXPECT_EQ(effects,
            (Gate::Effects{published(phoneA, S::allowed), applied(phoneA, move(), mainRect), applied(phoneA, target(2, 5)),
                           applied(phoneA, move(), sideRect), applied(phoneA, target(2, 6)),
                           refused(phoneA, R::staleDisplay), notified(phoneA, R::staleDisplay),
                           refused(phoneA, R::agentActing)}));
}

// Pressing in one order and expecting another shows that the order of the release comes from the
// control values, not from the order of arrival.
TEST(InputGateRelease, ReleaseEffectsOrdersByWireValue) {
  Gate gate;
  EXPECT_TRUE(gate.releaseEffects(phoneA).empty());
  for (auto m : {button(MouseButton::right, true), buttonCurrent(MouseButton::left, true), key(SpecialKey::pageUp, true),
                 key(SpecialKey::a, true), key(SpecialKey::delete_, true)})
    gate.admit(m, phoneA, noTask(), sec, layout());
  EXPECT_EQ(gate.releaseEffects(phoneA),
            Gate::Effects{released(phoneA, {MouseButton::left, MouseButton::right},
                                   {SpecialKey::delete_, SpecialKey::pageUp, SpecialKey::a})});
  // Building the effect also clears the record, so a second call finds nothing and the same
  // controls are not released twice.
  EXPECT_TRUE(gate.releaseEffects(phoneA).empty());
}

// The request is cut down to what this phone has recorded. If nothing remains there is no effect
// at all, instead of a Release with empty sets.
TEST(InputGateRelease, ReleaseLetsGoOfOnlyWhatThePhoneHolds) {
  Gate gate;
  gate.admit(button(MouseButton::left, true), phoneA, noTask(), sec, layout());
  gate.admit(key(SpecialKey::tab, true), phoneA, noTask(), sec, layout());
  gate.admit(key(SpecialKey::b, true), phoneA, noTask(), sec, layout());
  EXPECT_TRUE(gate.release(phoneA, {MouseButton::right}, {SpecialKey::escape}).empty());
  EXPECT_TRUE(gate.release(phoneB, {MouseButton::left}, {SpecialKey::tab}).empty());
  // right is asked for but not held, so it is missing from the result. The button entry vanishes
  // with its last member, while b was not named and remains pressed.
  EXPECT_EQ(gate.release(phoneA, {MouseButton::left, MouseButton::right}, {SpecialKey::tab}),
            Gate::Effects{released(phoneA, {MouseButton::left}, {SpecialKey::tab})});
  EXPECT_FALSE(gate.heldButtons.contains(phoneA));
  EXPECT_EQ(gate.heldKeys.at(phoneA), std::set{SpecialKey::b});
}

// Follows a phone that leaves in the middle of a takeover. Its waiting messages are refused,
// keyboard text is answered individually, and the standing is forgotten while its display target
// and runs stay.
TEST(InputGateRelease, ReleaseAllEndsTheStandingAndAnswersHeldKeyboardInput) {
  Gate gate;
  reevaluate(gate, {phoneA}, noTask(), 0);
  gate.admit(button(MouseButton::left, true), phoneA, noTask(), sec, layout());
  // allowed -> takeoverPending lets go of the press.
  EXPECT_EQ(reevaluate(gate, {phoneA}, takeoverPending(phoneA), sec),
            (Gate::Effects{published(phoneA, S::takeoverPending), released(phoneA, {MouseButton::left})}));
  const auto pending = takeoverPending(phoneA);
  gate.noteRun(phoneA, linkV1, 2, 1);
  gate.admit(keyboardText(1), phoneA, pending, sec, layout());
  // Queued behind the keyboard text, so it has not taken effect when the phone leaves. releaseAll
  // still stores it in gate.targets, but without an Apply effect.
  gate.admit(target(2, 1), phoneA, pending, sec, layout());
  gate.admit(key(SpecialKey::a, true), phoneA, pending, sec, layout());
  gate.admit(keyboardText(2), phoneA, pending, sec, layout());
  // With the last notice at 1 s, a refusal at 2 s would normally be due another one. The expected
  // effects contain none, so releaseAll refuses without notifying the departing phone.
  gate.lastRefusalNotice[phoneA] = sec;

  const auto effects = gate.releaseAll(phoneA, 2 * sec);
  EXPECT_EQ(effects, (Gate::Effects{refused(phoneA, R::takeoverPending),
                                    Gate::Unapplied{phoneA, keyboardText(1), R::takeoverPending},
                                    refused(phoneA, R::takeoverPending), refused(phoneA, R::takeoverPending),
                                    Gate::Unapplied{phoneA, keyboardText(2), R::takeoverPending}}));
  EXPECT_FALSE(gate.published.contains(phoneA));
  EXPECT_FALSE(gate.lastRefusalNotice.contains(phoneA));
  EXPECT_FALSE(gate.held.contains(phoneA));
  // Kept on purpose of the check: the target and the runs outlive the standing, unlike the three
  // entries tested above.
  EXPECT_EQ(gate.targets.at(phoneA), (protocol::InputTargetPayload{2, 1}));
  EXPECT_TRUE(gate.runs.contains(phoneA));
  // A later session starts with a fresh publication.
  EXPECT_EQ(reevaluate(gate, {phoneA}, noTask(), 3 * sec), Gate::Effects{published(phoneA, S::allowed)});
}

// No evaluation has run here, so letting go on leaving does not depend on a published standing.
// The second call is empty because the first one cleared the record.
TEST(InputGateRelease, ReleaseAllLetsGoOfHeldControlsFirst) {
  Gate gate;
  gate.admit(button(MouseButton::right, true), phoneA, noTask(), sec, layout());
  gate.admit(key(SpecialKey::space, true), phoneA, noTask(), sec, layout());
  EXPECT_EQ(gate.releaseAll(phoneA, sec), Gate::Effects{released(phoneA, {MouseButton::right}, {SpecialKey::space})});
  EXPECT_TRUE(gate.releaseAll(phoneA, sec).empty());
}

}  // namespace
}  // namespace input::testing
