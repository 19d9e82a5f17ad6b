// Lines of the agent's control connection as the display idle assertion
// reads them: one input is several newline-separated lines, with time moving
// on between them and the task window's expiry run when it is due.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include "app/display_idle_assertion.hpp"
#include "platform/log.hpp"

namespace {

// Hands out one assertion at a time; a second acquire or a stray release is
// a fault.
struct Backend final : app::IdleAssertionBackend {
  std::optional<std::uint32_t> held;
  std::uint32_t next = 1;
  std::optional<std::uint32_t> acquire(std::string_view, std::string_view) override {
    if (held) std::abort();
    held = next++;
    return held;
  }
  void release(std::uint32_t identifier) override {
    if (held != identifier) std::abort();
    held.reset();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setLogSinks({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Backend backend;
  double clock = 0;
  std::function<void()> due;
  double dueAt = 0;
  {
    app::IdleAssertion assertion(
        backend, [&] { return clock; },
        [&](double seconds, std::function<void()> action) -> app::IdleAssertion::Cancel {
          due = std::move(action);
          dueAt = clock + seconds;
          return [&due] { due = nullptr; };
        });
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const auto line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      assertion.agentEvent(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
      if (assertion.currentTask() && !backend.held) std::abort();  // a running task holds it
      clock += 120;
      if (due && clock >= dueAt) std::exchange(due, nullptr)();
    }
  }
  if (backend.held) std::abort();  // released with the assertion
  return 0;
}
