// Time from a decoded input message to its X events being posted (flushed to
// the server), for a click, a move and a key tap, on a private Xvfb.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "input/key_repeat.hpp"
#include "input/keyboard_posting.hpp"
#include "input/pointer_injection.hpp"
#include "platform/clock.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_keyboard.hpp"
#include "platform/linux/x11_input/x11_pointer_sink.hpp"
#include "support/xvfb.hpp"

namespace {

// The raw tick count of UptimeClock, in whatever unit that clock counts; Desktop hands this
// function to the PointerInjector as its source of time.
std::uint64_t uptimeNow() {
  return static_cast<std::uint64_t>(platform::UptimeClock::now().time_since_epoch().count());
}

// Drops each callback it is given, so no repeat scheduled through it can fire in the middle of a
// measurement. Every call returns the same id, 1, which is harmless because nothing is pending to
// cancel.
class NoTimers final : public input::InputScheduler {
 public:
  std::uint64_t callAfter(std::uint64_t, std::function<void()>) override { return 1; }
  void cancel(std::uint64_t) override {}
};

// Member order matters: each object is built from ones declared above it, and destruction runs in
// reverse, so the injectors go before the keyboard and sink, and those before the display and the
// server.
struct Desktop {
  testsupport::Xvfb xvfb{{1440, 900}};
  std::unique_ptr<platform::x11input::X11InputDisplay> display;
  std::unique_ptr<platform::x11input::X11PointerSink> pointerSink;
  std::unique_ptr<input::PointerInjector> pointer;
  std::unique_ptr<platform::x11input::X11Keyboard> keys;
  std::unique_ptr<input::KeyboardInjector> keyboard;
  NoTimers timers;
  std::unique_ptr<input::KeyRepeater> repeater;

  // A step that fails returns early and leaves the later pointers null instead of throwing.
  Desktop() {
    if (!xvfb.running()) return;
    display = platform::x11input::X11InputDisplay::open(xvfb.name());
    if (!display) return;
    pointerSink = std::make_unique<platform::x11input::X11PointerSink>(*display);
    pointer = std::make_unique<input::PointerInjector>(*pointerSink, uptimeNow);
    keys = platform::x11input::X11Keyboard::create(*display);
    if (!keys) return;
    keyboard = std::make_unique<input::KeyboardInjector>(*keys, *keys);
    repeater = std::make_unique<input::KeyRepeater>(timers, [](input::SpecialKey, input::KeyModifiers) {});
  }
  // The keyboard is made only after the display, pointer and keys exist, so this one test covers
  // them all.
  bool ready() const { return keyboard != nullptr; }
};

// Built on first use and shared by the three benchmarks, so the server starts once, outside the
// timed loops. A failed set-up is kept too, and each benchmark then skips.
Desktop& desktop() {
  static Desktop instance;
  return instance;
}

// Needs at least one message, since the index is taken modulo their number.
template <typename Apply>
void timeMessages(benchmark::State& state, const std::vector<protocol::ProtocolMessage>& messages, Apply apply) {
  auto& d = desktop();
  if (!d.ready()) {
    state.SkipWithError("Xvfb with XTest is not available");
    return;
  }
  std::vector<double> micros;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& message = messages[i++ % messages.size()];
    const auto start = std::chrono::steady_clock::now();
    apply(d, message);
    const auto end = std::chrono::steady_clock::now();
    // Stored after the second clock reading, so growth of the vector stays out of the percentiles,
    // though not out of the library's own loop time.
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // With 2000 sorted samples these are elements 1000 and 1900.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

void BM_Click(benchmark::State& state) {
  std::vector<protocol::ProtocolMessage> messages;
  // Points run along a diagonal from (0, 1) to (0.9375, 0.0625), so successive clicks land in
  // different places.
  for (int k = 0; k < 16; ++k)
    messages.push_back(protocol::ProtocolMessage::mouseClick(
        {{k / 16.0, 1.0 - k / 16.0}, protocol::MouseButton::left, 1, static_cast<std::uint64_t>(k)}));
  // Read once, before timing, so the query is not measured. The ready() test keeps a null
  // pointerSink from being dereferenced.
  const auto rect = desktop().ready() ? desktop().pointerSink->mainDisplayBounds() : std::nullopt;
  timeMessages(state, messages,
               [rect](Desktop& d, const auto& m) { input::applyPointerMessage(*d.pointer, m, rect); });
}

void BM_Move(benchmark::State& state) {
  std::vector<protocol::ProtocolMessage> messages;
  for (int k = 0; k < 64; ++k) messages.push_back(protocol::ProtocolMessage::mouseMove({{k / 64.0, 0.5}}));
  const auto rect = desktop().ready() ? desktop().pointerSink->mainDisplayBounds() : std::nullopt;
  timeMessages(state, messages,
               [rect](Desktop& d, const auto& m) { input::applyPointerMessage(*d.pointer, m, rect); });
}

void BM_KeyTap(benchmark::State& state) {
  std::vector<protocol::ProtocolMessage> messages;
  for (auto key : {input::SpecialKey::a, input::SpecialKey::leftArrow, input::SpecialKey::z})
    messages.push_back(protocol::ProtocolMessage::keyboardInput(
        {protocol::Uuid{}, 1, protocol::KeyboardInputPayload::Tap{key, input::KeyModifiers{}}}));
  timeMessages(state, messages,
               [](Desktop& d, const auto& m) { input::applyKeyboardMessage(*d.keyboard, *d.repeater, m); });
}

// Fixed counts replace the library's automatic choice, so the percentiles rest on a known number
// of samples.
BENCHMARK(BM_Click)->Iterations(2000);
BENCHMARK(BM_Move)->Iterations(5000);
BENCHMARK(BM_KeyTap)->Iterations(2000);

}  // namespace
