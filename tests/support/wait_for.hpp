#pragma once
// Polls a condition of real time: for what a child process or another
// thread does.
#include <chrono>
#include <thread>

namespace testsupport {

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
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
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    io.restart();
    io.poll();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace testsupport
