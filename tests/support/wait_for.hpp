#pragma once
// Polls a condition of real time: for what a child process or another
// thread does. Every limit stretches by the factor HOST_TEST_WAIT_SCALE
// (1 without it; the suite sets it for its sanitizer builds, and a loaded
// machine may set it too): a wait ends on the state it waits for, and its
// limit only bounds how long a failing test takes.
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

inline double waitScale() {
  static const double scale = [] {
    const char* text = std::getenv("HOST_TEST_WAIT_SCALE");
    const double value = text ? std::strtod(text, nullptr) : 1.0;
    return value >= 1.0 && value <= 100.0 ? value : 1.0;
  }();
  return scale;
}

// `limit`, stretched by waitScale().
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      std::chrono::duration<double, std::milli>(limit).count() * waitScale()));
}

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

// Runs the handlers of `io` that are ready, again and again, until `done`
// holds: for an executor whose work waits on real time too (a reader
// thread, a socket's peer).
template <typename Context, typename Predicate>
bool pollUntil(Context& io, Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    io.restart();
    io.poll();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace testsupport
