/*
 * Checks the gate's decision for a single message: apply it, hold it, refuse it or let go of a
 * recorded press. authorityState derives a phone's standing from the facts, and admit combines
 * that standing with the kind of message, the display it is aimed at and the controls the phone
 * holds. The gate carries state between calls, namely targets, runs, held input, pressed controls
 * and the time of the last notice, so many tests depend on the order of their calls and others
 * start each message with a fresh gate.
 */
#include "input/input_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gate_fixtures.hpp"

namespace input::testing {
namespace {

using protocol::SystemCommand;
using S = AuthorityState;
using R = RefusalReason;

struct AuthorityCase {
  const char* name;
  Gate::Facts facts;
  S expected;
};

// The rules run from general to specific: lock, then no task, then ownership, then whether the
// activity belongs to the task. After that, waiting for the user beats a takeover request, and the
// activity's state decides last. An activity that names T2 or no task is ignored, so its phone is
// allowed even though the state says working.
TEST(InputGateAuthority, FirstMatchingRuleDecides) {
  const AuthorityCase cases[] = {
      {"locked without task", locked(), S::screenLocked},
      {"locked beats own working task",
       [] {
         auto f = agentActing(phoneA);
         f.screenLocked = true;
         return f;
       }(),
       S::screenLocked},
      {"no task", noTask(), S::allowed},
      {"task without owner", task(std::nullopt), S::otherDeviceTask},
      {"task of another phone", task(phoneB), S::otherDeviceTask},
      {"own task, no activity", task(phoneA), S::allowed},
      {"own task, activity without task id", ownTask(phoneA, activity(A::Working{}, std::nullopt)), S::allowed},
      {"own task, activity of another task", ownTask(phoneA, activity(A::Working{}, "T2")), S::allowed},
      {"waiting for user while controlled", ownTask(phoneA, activity(A::ControlledByPhone{}, "T1", false, true)),
       S::takeoverActive},
      {"waiting for user while disconnected-paused",
       ownTask(phoneA, activity(A::DisconnectedWhilePaused{}, "T1", false, true)), S::takeoverActive},
      {"waiting for user beats takeover request", ownTask(phoneA, activity(A::Working{}, "T1", true, true)),
       S::allowed},
      {"takeover requested while working", ownTask(phoneA, activity(A::Working{}, "T1", true)), S::takeoverPending},
      {"takeover requested while resuming", ownTask(phoneA, activity(A::Resuming{}, "T1", true)), S::takeoverPending},
      {"takeover requested while awaiting approval",
       ownTask(phoneA, activity(A::AwaitingApproval{"ok?"}, "T1", true)), S::allowed},
      {"working", ownTask(phoneA, activity(A::Working{})), S::agentActing},
      {"resuming", ownTask(phoneA, activity(A::Resuming{})), S::resuming},
      {"controlled by phone", ownTask(phoneA, activity(A::ControlledByPhone{})), S::takeoverActive},
      {"disconnected while paused", ownTask(phoneA, activity(A::DisconnectedWhilePaused{})), S::takeoverActive},
      {"awaiting approval", ownTask(phoneA, activity(A::AwaitingApproval{"ok?"})), S::allowed},
      {"finished", ownTask(phoneA, activity(A::Finished{"done"})), S::allowed},
      {"could not finish", ownTask(phoneA, activity(A::CouldNotFinish{""})), S::allowed},
      {"ended", ownTask(phoneA, activity(A::Ended{"Blocked", "", true})), S::allowed},
      {"idle", ownTask(phoneA, activity(A::Idle{})), S::allowed},
      {"paused for usage", ownTask(phoneA, activity(A::PausedForUsage{})), S::allowed},
      {"paused by user", ownTask(phoneA, activity(A::PausedByUser{})), S::allowed},
  };
  Gate gate;
  for (const auto& c : cases) EXPECT_EQ(gate.authorityState(phoneA, c.facts), c.expected) << c.name;
}

// What one admitted message came to.
enum class Outcome { applied, held, none };
struct Result {
  Outcome outcome;
  std::optional<R> reason;
  bool operator==(const Result&) const = default;
};
Result appliedResult() { return {Outcome::applied, std::nullopt}; }
Result heldResult() { return {Outcome::held, std::nullopt}; }
Result refusedResult(R r) { return {Outcome::none, r}; }

// Looks at the first effect alone, which is enough because a refusal puts Refused ahead of its
// answer and notice. An empty list is read as held, so a message that is silently dropped would
// look the same. Other first effects, such as a Release, give none without a reason.
Result classify(const Gate::Effects& effects) {
  if (effects.empty()) return heldResult();
  if (std::holds_alternative<Gate::Apply>(effects.front())) return appliedResult();
  if (const auto* r = std::get_if<Gate::Refused>(&effects.front())) return refusedResult(r->reason);
  return {Outcome::none, std::nullopt};
}

struct Scenario {
  const char* name;
  Gate::Facts facts;
  Result gated;  // every gated kind but power commands
  Result power;
};

TEST(InputGateAdmission, EveryKindUnderEveryStanding) {
  // Gated input and power commands differ in the last row alone. Awaiting approval leaves the
  // phone allowed, but its task still exists, so sleep or restart is refused with agentActing. An
  // active takeover lifts that restriction.
  const Scenario scenarios[] = {
      {"no task", noTask(), appliedResult(), appliedResult()},
      {"screen locked", locked(), refusedResult(R::screenLocked), refusedResult(R::screenLocked)},
      {"other phone's task", task(phoneB), refusedResult(R::otherDeviceTask), refusedResult(R::otherDeviceTask)},
      {"agent acting", agentActing(phoneA), refusedResult(R::agentActing), refusedResult(R::agentActing)},
      {"resuming", ownTask(phoneA, activity(A::Resuming{})), refusedResult(R::resuming), refusedResult(R::resuming)},
      {"takeover pending", takeoverPending(phoneA), heldResult(), heldResult()},
      {"takeover active", takeoverActive(phoneA), appliedResult(), appliedResult()},
      {"own task awaiting approval", awaitingApproval(phoneA), appliedResult(), refusedResult(R::agentActing)},
  };
  const ProtocolMessage gated[] = {
      move(), button(MouseButton::left, true), click(), drag(), scroll(), relMove(), clickCurrent(),
      buttonCurrent(MouseButton::right, true), text(), key(SpecialKey::tab, true), keyboardText(1), clipboard(),
      activate(), command(SystemCommand::missionControl), command(SystemCommand::showDesktop)};
  const ProtocolMessage power[] = {command(SystemCommand::lockScreen), command(SystemCommand::sleep),
                                   command(SystemCommand::restart), command(SystemCommand::shutdown)};
  // These are applied under every standing in the table, even a locked screen. The target is
  // applied while a takeover is pending because the fresh gate holds no earlier input.
  const ProtocolMessage bypass[] = {command(SystemCommand::mute), command(SystemCommand::nextTrack), target(1, 1)};

  for (const auto& s : scenarios) {
    for (const auto& m : gated) {
      // A new gate for each message keeps results independent. A recorded press, a waiting item or
      // an earlier target would change how the next message is treated.
      Gate gate;
      EXPECT_EQ(classify(gate.admit(m, phoneA, s.facts, sec, layout())), s.gated)
          << s.name << ": " << protocol::describe(m.kind);
    }
    for (const auto& m : power) {
      Gate gate;
      EXPECT_EQ(classify(gate.admit(m, phoneA, s.facts, sec, layout())), s.power)
          << s.name << ": " << protocol::describe(m.kind);
    }
    for (const auto& m : bypass) {
      Gate gate;
      EXPECT_EQ(gate.admit(m, phoneA, s.facts, sec, layout()), Gate::Effects{applied(phoneA, m)})
          << s.name << ": " << protocol::describe(m.kind);
    }
  }
}

TEST(InputGateAdmission, MessagesThatAreNotInputChangeNothing) {
  Gate gate;
  for (const auto& m : {ProtocolMessage::qualityPreference({}), ProtocolMessage::ping(7),
                        ProtocolMessage::runningApplicationsRequest(), ProtocolMessage::requestKeyFrame()}) {
    EXPECT_TRUE(gate.admit(m, phoneA, agentActing(phoneA), sec, layout()).empty());
  }
  // Comparing with a default gate shows that no time of a notice or other trace was recorded,
  // although the phone's standing would have refused gated input.
  EXPECT_EQ(gate, Gate{});
}

// An absolute position needs the rectangle of its display to be placed, so Apply carries it.
// Scrolling happens wherever the pointer is and carries none.
TEST(InputGateAdmission, AppliedAbsolutePointerCarriesTheDisplayBounds) {
  Gate gate;
  EXPECT_EQ(gate.admit(move(), phoneA, noTask(), sec, layout()), Gate::Effects{applied(phoneA, move(), mainRect)});
  EXPECT_EQ(gate.admit(scroll(), phoneA, noTask(), sec, layout()), Gate::Effects{applied(phoneA, scroll())});
}

// The second is counted from the last notice, not from the last refusal. After the notice at 10 s,
// refusals at 10.5 s and 1 ns before 11 s stay quiet without moving the window, and the one at 11
// s notifies again.
TEST(InputGateRefusal, NoticeAtMostOncePerSecond) {
  Gate gate;
  const auto facts = agentActing(phoneA);
  auto at = [&](Instant t) { return gate.admit(move(), phoneA, facts, t, layout()); };
  const Gate::Effects withNotice{refused(phoneA, R::agentActing), notified(phoneA, R::agentActing)};
  const Gate::Effects countedOnly{refused(phoneA, R::agentActing)};
  EXPECT_EQ(at(10 * sec), withNotice);
  EXPECT_EQ(at(10 * sec + 500 * ms), countedOnly);
  EXPECT_EQ(at(11 * sec - 1), countedOnly);
  EXPECT_EQ(at(11 * sec), withNotice);
  // A clock behind the last notice does not silence the phone.
  EXPECT_EQ(at(5 * sec), withNotice);
  // Notices are per phone.
  EXPECT_EQ(gate.admit(move(), phoneB, agentActing(phoneB), 5 * sec, layout()),
            (Gate::Effects{refused(phoneB, R::agentActing), notified(phoneB, R::agentActing)}));
}

// The answer to keyboard input is not limited in rate. The second text comes 1 ms after the first
// and loses the notice, but it still gets an Unapplied that carries the message itself.
TEST(InputGateRefusal, RefusedKeyboardInputIsAlwaysAnswered) {
  Gate gate;
  const auto facts = agentActing(phoneA);
  const auto first = gate.admit(keyboardText(1), phoneA, facts, sec, layout());
  const auto second = gate.admit(keyboardText(2), phoneA, facts, sec + ms, layout());
  EXPECT_EQ(first, (Gate::Effects{refused(phoneA, R::agentActing), Gate::Unapplied{phoneA, keyboardText(1), R::agentActing},
                                  notified(phoneA, R::agentActing)}));
  EXPECT_EQ(second,
            (Gate::Effects{refused(phoneA, R::agentActing), Gate::Unapplied{phoneA, keyboardText(2), R::agentActing}}));
}

// A press applied earlier must be able to end even after the phone has lost control. The gate
// answers with a Release for that control instead of applying the message, and clears its record.
TEST(InputGateRefusal, ReleasesOfRecordedPressesPassThrough) {
  struct Case {
    const char* name;
    ProtocolMessage press;
    ProtocolMessage release;
    Gate::Effect expected;
  };
  const Case cases[] = {
      {"mouse button", button(MouseButton::left, true), button(MouseButton::left, false),
       released(phoneA, {MouseButton::left})},
      {"current-position button", buttonCurrent(MouseButton::right, true), buttonCurrent(MouseButton::right, false),
       released(phoneA, {MouseButton::right})},
      {"special key", key(SpecialKey::tab, true), key(SpecialKey::tab, false),
       released(phoneA, {}, {SpecialKey::tab})},
  };
  for (const auto& c : cases) {
    Gate gate;
    ASSERT_EQ(classify(gate.admit(c.press, phoneA, noTask(), sec, layout())), appliedResult()) << c.name;
    for (const auto& facts : {agentActing(phoneA), locked(), task(phoneB)}) {
      // Each standing starts from a copy that still has the press recorded, since the release
      // below uses it up.
      Gate g = gate;
      EXPECT_EQ(g.admit(c.release, phoneA, facts, 2 * sec, layout()), Gate::Effects{c.expected}) << c.name;
      EXPECT_FALSE(g.heldButtons.contains(phoneA)) << c.name;
      EXPECT_FALSE(g.heldKeys.contains(phoneA)) << c.name;
      // Released once: the next release is refused like any input.
      EXPECT_EQ(classify(g.admit(c.release, phoneA, facts, 3 * sec, layout())).outcome, Outcome::none) << c.name;
    }
  }
}

// The exception for releases depends on this phone's own record. Refusing the release also leaves
// the other phone's press untouched.
TEST(InputGateRefusal, ReleaseWithoutRecordedPressIsRefused) {
  Gate gate;
  EXPECT_EQ(classify(gate.admit(button(MouseButton::left, false), phoneA, agentActing(phoneA), sec, layout())),
            refusedResult(R::agentActing));
  // Another phone's press does not let this phone's release through.
  gate.admit(button(MouseButton::left, true), phoneB, noTask(), sec, layout());
  EXPECT_EQ(classify(gate.admit(button(MouseButton::left, false), phoneA, agentActing(phoneA), sec, layout())),
            refusedResult(R::agentActing));
  EXPECT_TRUE(gate.heldButtons.at(phoneB).contains(MouseButton::left));
}

// Absolute input needs a target that matches a run of the same phone in both display and
// generation. Without a target it goes to the main display and needs no run.
TEST(InputGateDisplay, TargetsAndRunsDecideWhereAbsoluteInputGoes) {
  Gate gate;
  // No target: the main display.
  EXPECT_EQ(gate.admit(move(), phoneA, noTask(), sec, layout()), Gate::Effects{applied(phoneA, move(), mainRect)});
  // A target needs a run that streams exactly that display and generation.
  EXPECT_EQ(gate.admit(target(2, 1), phoneA, noTask(), sec, layout()), Gate::Effects{applied(phoneA, target(2, 1))});
  EXPECT_EQ(classify(gate.admit(move(), phoneA, noTask(), 2 * sec, layout())), refusedResult(R::staleDisplay));
  // This run has the right generation but display 1, so a move aimed at display 2 is still
  // refused.
  gate.noteRun(phoneA, linkV1, 1, 1);
  EXPECT_EQ(classify(gate.admit(move(), phoneA, noTask(), 3 * sec, layout())), refusedResult(R::staleDisplay));
  // The matching run sits on the second link while the first keeps its own, so one fitting run on
  // either link is enough.
  gate.noteRun(phoneA, linkV2, 2, 1);
  EXPECT_EQ(gate.admit(move(), phoneA, noTask(), 4 * sec, layout()), Gate::Effects{applied(phoneA, move(), sideRect)});

  // A capture restart moves the run to generation 2: absolute input aimed at
  // generation 1 is stale, everything relative still works.
  gate.noteRun(phoneA, linkV2, 2, 2);
  for (const auto& m : {move(), click(), drag(), button(MouseButton::left, true)})
    EXPECT_EQ(classify(gate.admit(m, phoneA, noTask(), 5 * sec, layout())), refusedResult(R::staleDisplay))
        << protocol::describe(m.kind);
  for (const auto& m : {relMove(), scroll(), clickCurrent(), text(), key(SpecialKey::a, true), keyboardText(1)})
    EXPECT_EQ(classify(gate.admit(m, phoneA, noTask(), 5 * sec, layout())), appliedResult()) << protocol::describe(m.kind);
  EXPECT_EQ(gate.admit(target(2, 2), phoneA, noTask(), 6 * sec, layout()), Gate::Effects{applied(phoneA, target(2, 2))});
  EXPECT_EQ(gate.admit(move(), phoneA, noTask(), 6 * sec, layout()), Gate::Effects{applied(phoneA, move(), sideRect)});

  // Display 0 clears the target: back to the main display, runs or not.
  gate.admit(target(0, 0), phoneA, noTask(), 7 * sec, layout());
  EXPECT_FALSE(gate.targets.contains(phoneA));
  gate.forget(phoneA, linkV1);
  gate.forget(phoneA, linkV2);
  EXPECT_FALSE(gate.runs.contains(phoneA));
  EXPECT_EQ(gate.admit(move(), phoneA, noTask(), 7 * sec, layout()), Gate::Effects{applied(phoneA, move(), mainRect)});
}

// The target check is not the only one: the main display must also have a usable rectangle in the
// layout. In the first row main is 7 but just display 1 is listed. Relative input asks for no
// rectangle and goes through in each of the four cases.
TEST(InputGateDisplay, InactiveNullOrEmptyDisplaysFailTheCheck) {
  const double inf = std::numeric_limits<double>::infinity();
  const DisplayLayout layouts[] = {
      {7, {{1, mainRect}}},                    // main display not active
      {1, {{1, DisplayRect{0, 0, 0, 900}}}},   // empty
      {1, {{1, DisplayRect{0, 0, 1440, -1}}}},  // negative height
      {1, {{1, DisplayRect{inf, inf, 0, 0}}}},  // null
  };
  for (const auto& l : layouts) {
    Gate gate;
    EXPECT_EQ(classify(gate.admit(move(), phoneA, noTask(), sec, l)), refusedResult(R::staleDisplay));
    EXPECT_EQ(classify(gate.admit(relMove(), phoneA, noTask(), sec, l)), appliedResult());
  }
}

// The new target makes absolute input stale, and the release has a position. The recorded press
// takes precedence, so the button goes up instead of being refused and staying down.
TEST(InputGateDisplay, StaleDisplayStillLetsARecordedPressGo) {
  Gate gate;
  gate.admit(button(MouseButton::left, true), phoneA, noTask(), sec, layout());
  gate.admit(target(2, 9), phoneA, noTask(), sec, layout());  // matches no run
  EXPECT_EQ(gate.admit(button(MouseButton::left, false), phoneA, noTask(), 2 * sec, layout()),
            Gate::Effects{released(phoneA, {MouseButton::left})});
}

TEST(InputGateHeldControls, PressesAndReleasesAreTracked) {
  Gate gate;
  gate.admit(button(MouseButton::left, true), phoneA, noTask(), sec, layout());
  gate.admit(buttonCurrent(MouseButton::right, true), phoneA, noTask(), sec, layout());
  gate.admit(key(SpecialKey::f5, true), phoneA, noTask(), sec, layout());
  EXPECT_EQ(gate.heldButtons.at(phoneA), (std::set{MouseButton::left, MouseButton::right}));
  EXPECT_EQ(gate.heldKeys.at(phoneA), std::set{SpecialKey::f5});

  // Taps and text press nothing that stays down.
  gate.admit(keyboardText(1), phoneA, noTask(), sec, layout());
  gate.admit(text(), phoneA, noTask(), sec, layout());
  EXPECT_EQ(gate.heldKeys.at(phoneA), std::set{SpecialKey::f5});

  gate.admit(key(SpecialKey::f5, false), phoneA, noTask(), sec, layout());
  EXPECT_FALSE(gate.heldKeys.contains(phoneA));
  // right was pressed by a current-position message and is let go by a positioned one, so both
  // kinds share one record.
  gate.admit(button(MouseButton::right, false), phoneA, noTask(), sec, layout());
  EXPECT_EQ(gate.heldButtons.at(phoneA), std::set{MouseButton::left});
}

// A click leaves its button up on the Mac whoever had pressed it, so the records of other phones
// must drop it too. Keeping it would lead to a second release later.
TEST(InputGateHeldControls, AClickReleasesTheButtonForEveryPhone) {
  Gate gate;
  gate.admit(button(MouseButton::left, true), phoneA, noTask(), sec, layout());
  gate.admit(button(MouseButton::right, true), phoneA, noTask(), sec, layout());
  gate.admit(button(MouseButton::left, true), phoneC, noTask(), sec, layout());
  gate.admit(clickCurrent(MouseButton::left), phoneB, noTask(), sec, layout());
  EXPECT_EQ(gate.heldButtons.at(phoneA), std::set{MouseButton::right});
  EXPECT_FALSE(gate.heldButtons.contains(phoneC));
  gate.admit(click(MouseButton::right), phoneB, noTask(), sec, layout());
  EXPECT_TRUE(gate.heldButtons.empty());
}

TEST(InputGateTargets, HeldInputKeepsTargetsInOrderUntilFull) {
  Gate gate;
  const auto pending = takeoverPending(phoneA);
  gate.admit(move(), phoneA, pending, sec, layout());
  // With a move already waiting, the target has to wait as well. Applying it now would send the
  // earlier move to the new display.
  EXPECT_TRUE(gate.admit(target(2, 1), phoneA, pending, sec, layout()).empty());
  EXPECT_FALSE(gate.targets.contains(phoneA));
  EXPECT_EQ(gate.held.at(phoneA).items.size(), 2u);

  while (gate.held.at(phoneA).items.size() < HeldInput::capacity) gate.admit(relMove(), phoneA, pending, sec, layout());
  // A full queue cannot take the target, but a target is not refused, so it applies at once. The
  // next move has no such exception: it is refused with takeoverPending and the queued items stay.
  EXPECT_EQ(gate.admit(target(2, 3), phoneA, pending, sec, layout()), Gate::Effects{applied(phoneA, target(2, 3))});
  EXPECT_EQ(gate.targets.at(phoneA), (protocol::InputTargetPayload{2, 3}));
  EXPECT_EQ(gate.admit(move(), phoneA, pending, sec, layout()),
            (Gate::Effects{refused(phoneA, R::takeoverPending), notified(phoneA, R::takeoverPending)}));
  // Without held input a target takes effect at once, even while pending.
  Gate fresh;
  EXPECT_EQ(fresh.admit(target(1, 1), phoneA, pending, sec, layout()), Gate::Effects{applied(phoneA, target(1, 1))});
}

// Input with NaN or infinity is dropped before its standing matters: no effect, no refusal, no
// notice and nothing held. A check at replay alone would be too late to keep it out of the queue.
TEST(InputGateGeometry, NonFiniteCoordinatesNeverReachTheInjectors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ProtocolMessage bad[] = {
      move(nan, 0.5),
      button(MouseButton::left, true, 0.5, nan),
      ProtocolMessage::mouseClick({{nan, nan}, MouseButton::left, 1, std::nullopt}),
      ProtocolMessage::mouseDragged({{double(inf), 0}, MouseButton::left}),
      scroll(std::nanf(""), 0),
      relMove(0, -inf),
  };
  for (const auto& facts : {noTask(), takeoverActive(phoneA), takeoverPending(phoneA), agentActing(phoneA)}) {
    for (const auto& m : bad) {
      Gate gate;
      EXPECT_TRUE(gate.admit(m, phoneA, facts, sec, layout()).empty()) << protocol::describe(m.kind);
      EXPECT_EQ(gate, Gate{}) << protocol::describe(m.kind);
    }
  }
  // The release of a recorded press still lets go, at the current location.
  Gate gate;
  gate.admit(button(MouseButton::left, true), phoneA, noTask(), sec, layout());
  // Letting go needs the button and not the position, and a Release carries no coordinates, so the
  // unusable ones are not passed on.
  EXPECT_EQ(gate.admit(button(MouseButton::left, false, nan, nan), phoneA, noTask(), sec, layout()),
            Gate::Effects{released(phoneA, {MouseButton::left})});
  EXPECT_TRUE(gate.heldButtons.empty());
}

}  // namespace
}  // namespace input::testing
