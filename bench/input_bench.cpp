// Time from a decoded input message to its X events being posted (flushed to
// the server), for a click, a move and a key tap, on a private Xvfb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "input/key_repeat.hpp"
#include "input/keyboard_posting.hpp"
#include "input/pointer_injection.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_keyboard.hpp"
#include "platform/linux/x11_input/x11_pointer_sink.hpp"

namespace {

class PrivateXvfb {
 public:
  PrivateXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::dup2(fds[1], 3);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1440x900x24", "+extension", "RANDR",
               "+extension", "XTEST", "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

std::uint64_t uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

class NoTimers final : public input::InputScheduler {
 public:
  std::uint64_t callAfter(std::uint64_t, std::function<void()>) override { return 1; }
  void cancel(std::uint64_t) override {}
};

struct Desktop {
  PrivateXvfb xvfb;
  std::unique_ptr<platform::x11input::X11InputDisplay> display;
  std::unique_ptr<platform::x11input::X11PointerSink> pointerSink;
  std::unique_ptr<input::PointerInjector> pointer;
  std::unique_ptr<platform::x11input::X11Keyboard> keys;
  std::unique_ptr<input::KeyboardInjector> keyboard;
  NoTimers timers;
  std::unique_ptr<input::KeyRepeater> repeater;

  Desktop() {
    if (xvfb.name().empty()) return;
    display = platform::x11input::X11InputDisplay::open(xvfb.name());
    if (!display) return;
    pointerSink = std::make_unique<platform::x11input::X11PointerSink>(*display);
    pointer = std::make_unique<input::PointerInjector>(*pointerSink, uptimeNow);
    keys = platform::x11input::X11Keyboard::create(*display);
    if (!keys) return;
    keyboard = std::make_unique<input::KeyboardInjector>(*keys, *keys);
    repeater = std::make_unique<input::KeyRepeater>(timers, [](input::SpecialKey, input::KeyModifiers) {});
  }
  bool ready() const { return keyboard != nullptr; }
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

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
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

void BM_Click(benchmark::State& state) {
  std::vector<protocol::ProtocolMessage> messages;
  for (int k = 0; k < 16; ++k)
    messages.push_back(protocol::ProtocolMessage::mouseClick(
        {{k / 16.0, 1.0 - k / 16.0}, protocol::MouseButton::left, 1, static_cast<std::uint64_t>(k)}));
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

BENCHMARK(BM_Click)->Iterations(2000);
BENCHMARK(BM_Move)->Iterations(5000);
BENCHMARK(BM_KeyTap)->Iterations(2000);

}  // namespace
