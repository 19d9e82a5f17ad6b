/*
 * Lets the input code run without a real clock, keyboard layout or pointer. ManualScheduler holds
 * callbacks until a test advances its time, and the sinks append what they are told to post to
 * public vectors. What the doubles answer, such as displays, cursor location and layout map, sits
 * in public fields that a test may change midway. Posting does not feed back into those fields: a
 * posted move leaves the reported location where it was.
 */
#pragma once
// Doubles for the desktop input tests: a scheduler on virtual time and
// recording event sinks.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "input/key_repeat.hpp"
#include "input/keyboard_posting.hpp"
#include "input/pointer_injection.hpp"

namespace desktop_test {

class ManualScheduler final : public input::InputScheduler {
 public:
  std::uint64_t callAfter(std::uint64_t delay, std::function<void()> fn) override {
    // Ids start at 1 and grow, so the map's order is also the order of scheduling.
    const auto id = ++next_;
    calls_.emplace(id, Call{now + delay, std::move(fn)});
    return id;
  }
  void cancel(std::uint64_t id) override { calls_.erase(id); }

  // Runs due calls in deadline order (then in order of scheduling).
  void advance(std::uint64_t by) {
    const auto until = now + by;
    // Searches again after each call, because a callback may schedule or cancel others. A repeat
    // that schedules its next post inside the window therefore still runs in this advance.
    for (;;) {
      auto due = calls_.end();
      // The strict comparison keeps the lower id when two deadlines are equal.
      for (auto it = calls_.begin(); it != calls_.end(); ++it)
        if (it->second.at <= until && (due == calls_.end() || it->second.at < due->second.at)) due = it;
      if (due == calls_.end()) break;
      // Time moves to the deadline before the call, so the callback reads its own due time and new
      // delays count from there.
      now = due->second.at;
      auto fn = std::move(due->second.fn);
      // Removed before it runs, so the callback may change calls_ without touching a live entry.
      calls_.erase(due);
      fn();
    }
    now = until;
  }
  std::size_t pending() const { return calls_.size(); }

  std::uint64_t now = 0;

 private:
  struct Call {
    std::uint64_t at;
    std::function<void()> fn;
  };
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Call> calls_;
};

struct KeyEvent {
  std::uint16_t code = 0;
  bool down = false;
  input::ModifierKeys modifiers;
  bool autorepeat = false;
  std::string unicode;  // set for Unicode input, code 0
  bool operator==(const KeyEvent&) const = default;
};

class RecordingKeySink final : public input::KeyEventSink {
 public:
  std::optional<std::uint16_t> defaultKeyCode(input::SpecialKey key) override {
    if (key == input::SpecialKey::insert) return std::nullopt;
    // The offset keeps default codes apart from the small codes of the tests' layouts, so an event
    // shows where its code came from.
    return static_cast<std::uint16_t>(1000 + static_cast<int>(key));
  }
  void postKey(std::uint16_t code, bool down, input::ModifierKeys modifiers, bool autorepeat) override {
    events.push_back({code, down, modifiers, autorepeat, {}});
  }
  // Copies the chunk, since a string_view does not keep its text alive.
  void postUnicode(std::string_view chunk) override { events.push_back({0, true, {}, false, std::string(chunk)}); }

  std::vector<KeyEvent> events;
};

// A layout source whose map is fixed by the test; counts builds.
class FixedLayoutSource final : public input::KeyboardLayoutSource {
 public:
  std::optional<std::string> currentSourceID() override {
    if (!map) return std::nullopt;
    return map->sourceID;
  }
  std::optional<input::KeyboardLayoutMap> buildCurrentMap() override {
    ++builds;
    // Returned by value, so later edits to map do not reach a layout already built.
    return map;
  }
  std::optional<input::KeyboardLayoutMap> map;
  int builds = 0;
};

struct MouseEvent {
  input::PointerEventKind kind;
  protocol::MouseButton button;
  protocol::Point at;
  int clickState = 1;
  bool operator==(const MouseEvent&) const = default;
};

class RecordingPointerSink final : public input::PointerEventSink {
 public:
  std::vector<input::DisplayRect> activeDisplayBounds() override { return displays; }
  std::optional<input::DisplayRect> mainDisplayBounds() override {
    if (displays.empty()) return std::nullopt;
    return displays.front();
  }
  std::optional<protocol::Point> currentLocation() override { return location; }
  void postMouse(input::PointerEventKind kind, protocol::MouseButton button, protocol::Point at,
                 int clickState) override {
    events.push_back({kind, button, at, clickState});
  }
  void postScroll(std::int32_t vertical, std::int32_t horizontal) override {
    scrolls.emplace_back(vertical, horizontal);
  }

  std::vector<input::DisplayRect> displays{{0, 0, 1440, 900}};
  // Stays put when events are posted, which is how tests get a lagging cursor; empty means no
  // known location.
  std::optional<protocol::Point> location = protocol::Point{100, 100};
  std::vector<MouseEvent> events;
  std::vector<std::pair<std::int32_t, std::int32_t>> scrolls;
};

}  // namespace desktop_test
