/*
 * Gives short builders for both sides of an input-gate test: the facts and messages that go in and
 * the effects expected to come out. The facts build on each other: ownTask extends task, and the
 * agent, takeover and approval states are ownTask with a different activity. Message builders
 * default to plain values, such as the middle of the display and the left button, so a test spells
 * out what matters to it. The ids and the two-display layout are fixed, so inputs and expected
 * effects refer to the same phones and rectangles. PrintTo turns an effect into text for failure
 * messages.
 */
#pragma once
// Phones, facts and messages for the input-gate tests.
#include <optional>
#include <ostream>
#include <type_traits>
#include <string>

#include "input/input_gate.hpp"

namespace input::testing {

using protocol::MouseButton;
using protocol::ProtocolMessage;
using protocol::SpecialKey;
using protocol::Uuid;
using A = agent::AgentActivity;
using Gate = HostInputGate;

// Instants count nanoseconds, so a test can write 500 * ms.
inline constexpr Instant ms = 1'000'000;
inline constexpr Instant sec = 1'000'000'000;

// The parse result is dereferenced without a check, so the text must be a well-formed UUID.
inline Uuid uuid(const char* text) { return *Uuid::parse(text); }
inline const Uuid phoneA = uuid("AAAAAAAA-0000-4000-8000-000000000001");
inline const Uuid phoneB = uuid("BBBBBBBB-0000-4000-8000-000000000002");
// Starts with byte 0x0C, so in byte order it comes before phoneA and phoneB, although it is named
// last.
inline const Uuid phoneC = uuid("0CCCCCCC-0000-4000-8000-000000000003");
inline const Uuid linkV1 = uuid("11111111-0000-4000-8000-00000000000A");
inline const Uuid linkV2 = uuid("22222222-0000-4000-8000-00000000000B");

inline const DisplayRect mainRect{0, 0, 1440, 900};
// Begins at x = 1440, where mainRect ends, so the displays touch. It is 180 taller, so below y =
// 900 there is a display on the right side only.
inline const DisplayRect sideRect{1440, 0, 1920, 1080};
inline DisplayLayout layout() { return DisplayLayout{1, {{1, mainRect}, {2, sideRect}}}; }
inline DisplayBoundsFunction boundsFunction() {
  // No display asked for means the main one, so nullopt gives mainRect and 2 gives sideRect. An
  // unknown id such as 3 gives nullopt rather than falling back to the main display.
  return [](std::optional<std::uint32_t> display) -> std::optional<DisplayRect> {
    DisplayLayout l = layout();
    auto it = l.bounds.find(display.value_or(l.mainDisplay));
    if (it == l.bounds.end()) return std::nullopt;
    return it->second;
  };
}

// Facts builders.
inline Gate::Facts noTask() { return {}; }
inline Gate::Facts locked() {
  Gate::Facts f;
  f.screenLocked = true;
  return f;
}
// Sets the task but no activity. An owner of nullopt makes a task that belongs to no phone.
inline Gate::Facts task(std::optional<Uuid> owner, std::string id = "T1") {
  Gate::Facts f;
  f.task.task = agent::MacTaskAuthority::Task{std::move(id), owner};
  return f;
}
// The default task id equals the one in task and ownTask, so the activity refers to the running
// task. Pass another id, or nullopt, for an activity that does not match it.
inline A activity(A::State state, std::optional<std::string> taskID = "T1", bool takeover = false,
                  bool waiting = false) {
  A a;
  a.state = std::move(state);
  a.taskID = std::move(taskID);
  a.takeoverRequested = takeover;
  a.waitingForUser = waiting;
  return a;
}
// The phone both owns the task and has an activity entry. The id names the task alone; the
// activity keeps the taskID it was built with.
inline Gate::Facts ownTask(const Uuid& phone, A act, std::string id = "T1") {
  Gate::Facts f = task(phone, id);
  f.activities[phone] = std::move(act);
  return f;
}
inline Gate::Facts agentActing(const Uuid& phone) { return ownTask(phone, activity(A::Working{})); }
// The agent is still working and only the request flag is set; takeoverActive is the state in
// which the phone has control.
inline Gate::Facts takeoverPending(const Uuid& phone) { return ownTask(phone, activity(A::Working{}, "T1", true)); }
inline Gate::Facts takeoverActive(const Uuid& phone) { return ownTask(phone, activity(A::ControlledByPhone{})); }
inline Gate::Facts awaitingApproval(const Uuid& phone) {
  return ownTask(phone, activity(A::AwaitingApproval{"Send the mail?"}));
}

// Messages.
inline ProtocolMessage move(double x = 0.5, double y = 0.5) { return ProtocolMessage::mouseMove({{x, y}}); }
inline ProtocolMessage button(MouseButton b, bool down, double x = 0.5, double y = 0.5) {
  return ProtocolMessage::mouseButton({{x, y}, b, down});
}
// Carries no point: the button acts wherever the pointer is.
inline ProtocolMessage buttonCurrent(MouseButton b, bool down) {
  return ProtocolMessage::mouseButtonCurrent({b, down, std::nullopt});
}
inline ProtocolMessage click(MouseButton b = MouseButton::left) {
  return ProtocolMessage::mouseClick({{0.5, 0.5}, b, 1, std::nullopt});
}
inline ProtocolMessage clickCurrent(MouseButton b = MouseButton::left) {
  return ProtocolMessage::mouseClickCurrent({b, 1, std::nullopt});
}
inline ProtocolMessage drag() { return ProtocolMessage::mouseDragged({{0.5, 0.5}, MouseButton::left}); }
inline ProtocolMessage scroll(float dx = 0, float dy = 3) { return ProtocolMessage::scroll({dx, dy, std::nullopt}); }
inline ProtocolMessage relMove(float dx = 5, float dy = 0, std::optional<std::uint64_t> sent = std::nullopt) {
  return ProtocolMessage::mouseMoveRelative({dx, dy, sent});
}
inline ProtocolMessage key(SpecialKey k, bool down) { return ProtocolMessage::specialKey({k, {}, down}); }
inline ProtocolMessage text(std::string t = "hi") { return ProtocolMessage::textInput({std::move(t)}); }
// The first id is the same in each call, so messages built here differ by sequence and text, which
// suits tests of repeated or skipped numbers.
inline ProtocolMessage keyboardText(std::uint64_t sequence, std::string t = "x") {
  return ProtocolMessage::keyboardInput(
      {uuid("5EEDFACE-0000-4000-8000-000000000000"), sequence, protocol::KeyboardInputPayload::Text{std::move(t)}});
}
// Displays 1 and 2 exist in layout(); another number gives a target without bounds.
inline ProtocolMessage target(std::uint32_t display, std::uint32_t generation) {
  return ProtocolMessage::inputTarget({display, generation});
}
inline ProtocolMessage command(protocol::SystemCommand c) { return ProtocolMessage::systemCommand({c}); }
inline ProtocolMessage clipboard() { return ProtocolMessage::clipboardUpdate({"copied"}); }
inline ProtocolMessage activate() { return ProtocolMessage::activateApplication({"org.example.editor"}); }

// Effect builders.
inline Gate::Effect applied(const Uuid& p, ProtocolMessage m, std::optional<DisplayRect> d = std::nullopt) {
  return Gate::Apply{p, std::move(m), d};
}
inline Gate::Effect refused(const Uuid& p, RefusalReason r) { return Gate::Refused{p, r}; }
// A separate effect from refused, with the same fields; a test that expects both must list both.
inline Gate::Effect notified(const Uuid& p, RefusalReason r) { return Gate::NotifyRefused{p, r}; }
inline Gate::Effect released(const Uuid& p, std::vector<MouseButton> b, std::vector<SpecialKey> k = {}) {
  return Gate::Release{p, std::move(b), std::move(k)};
}
inline Gate::Effect published(const Uuid& p, AuthorityState s) { return Gate::Publish{p, s}; }

}  // namespace input::testing

namespace input {

// Readable effects in test failures.
inline void PrintTo(const HostInputGate::Effect& effect, std::ostream* os) {
  // Eight characters are enough to tell the fixture phones apart, since their ids differ in the
  // first group.
  auto phone = [](const protocol::Uuid& p) { return p.uuidString().substr(0, 8); };
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The branches are chosen at compile time, so each may use the fields of its own type. The
        // last one takes whatever is not named above and reads instant: a new effect type without
        // that field will not compile until it gets its own branch.
        if constexpr (std::is_same_v<T, HostInputGate::Apply>) {
          *os << "apply(" << phone(e.device) << ", " << protocol::describe(e.message.kind) << (e.display ? ", display" : "")
              << ")";
        } else if constexpr (std::is_same_v<T, HostInputGate::Refused>) {
          *os << "refused(" << phone(e.device) << ", " << int(e.reason) << ")";
        } else if constexpr (std::is_same_v<T, HostInputGate::Unapplied>) {
          *os << "unapplied(" << phone(e.device) << ", " << int(e.reason) << ")";
        } else if constexpr (std::is_same_v<T, HostInputGate::NotifyRefused>) {
          *os << "notifyRefused(" << phone(e.device) << ", " << int(e.reason) << ")";
        } else if constexpr (std::is_same_v<T, HostInputGate::Publish>) {
          *os << "publish(" << phone(e.device) << ", " << int(e.state) << ")";
        } else if constexpr (std::is_same_v<T, HostInputGate::Release>) {
          *os << "release(" << phone(e.device) << ", buttons";
          // Enums are printed as their numbers, here and for reasons and states.
          for (auto b : e.buttons) *os << ' ' << int(b);
          *os << ", keys";
          for (auto k : e.keys) *os << ' ' << int(k);
          *os << ")";
        } else if constexpr (std::is_same_v<T, HostInputGate::ReportManualInput>) {
          *os << "reportManualInput(" << e.taskID << ", " << e.generation << ")";
        } else {
          *os << "scheduleManualInputReport(" << e.instant << ")";
        }
      },
      effect);
}

}  // namespace input
