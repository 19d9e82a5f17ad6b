#pragma once
// What an agent connection's reader has taken from the socket and its
// consumer (the host thread, or a phone's link) has not yet worked off.
// Past its bounds the reader waits before it reads on, so an agent that
// writes faster than the host works is held up by its own socket instead
// of growing the host; the consumer's progress lets it go on.
//
// An agent that keeps the backlog full while the consumer keeps working it
// off is flooding: `push` says so once the flood rule is met, and the
// reader ends the connection. A consumer that stops for a while (a phone
// that does not read, a busy host thread) is not the agent's doing and
// starts the count afresh.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace agent {

struct FloodRule {
  // A flood lasts this long...
  std::chrono::steady_clock::duration after;
  // ...with the reader never reading this long without meeting a full
  // backlog, and never waiting this long for room...
  std::chrono::steady_clock::duration pause;
  // ...while lines went through at this many per `after` at least.
  std::size_t lines;
};

// The rule of every agent connection. No agent at work sends a fraction of
// this: a few lines a second.
inline constexpr FloodRule agentFloodRule{std::chrono::seconds(10), std::chrono::seconds(2), 4096};

// The flood rule over the reader's waits; plain values, any clock.
class FloodMeter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit FloodMeter(FloodRule rule) : rule_(rule) {}
  // The reader found the backlog full at `began` and had room at `resumed`.
  void noteWait(TimePoint began, TimePoint resumed);
  void notePassed() { ++passed_; }
  bool flooding(TimePoint now) const;

 private:
  FloodRule rule_;
  bool inRun_ = false;
  TimePoint runStart_{};
  TimePoint lastResumed_{};
  std::size_t passed_ = 0;
};

class LineBacklog {
 public:
  struct Bounds {
    std::size_t lines;
    std::size_t bytes;  // a longer line still goes in alone
  };
  enum class Outcome { queued, closed, flooding };
  struct Pushed {
    Outcome outcome;
    // The consumer was idle: the caller starts it.
    bool startConsumer = false;
  };

  LineBacklog(Bounds bounds, FloodRule rule) : bounds_(bounds), meter_(rule) {}

  // The reader's push: waits while the backlog is full.
  Pushed push(std::string line);
  // A push that never waits and counts toward no flood, for what the host
  // itself adds; it still takes room from the reader.
  Pushed add(std::string line);
  // The consumer's next line; none when the backlog is empty, and the
  // consumer counts as idle from then on.
  std::optional<std::string> pop();
  // No more pushes; a waiting reader wakes. What is queued can still be
  // popped.
  void close();

 private:
  bool fullLocked(std::size_t next) const;
  // Where a reader that had to wait goes on: half the bounds, so that it
  // wakes once per many lines rather than once per line.
  bool roomLocked(std::size_t next) const;
  Pushed queueLocked(std::string line);

  const Bounds bounds_;
  mutable std::mutex lock_;
  std::condition_variable room_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool consuming_ = false;
  bool waiting_ = false;
  bool closed_ = false;
  FloodMeter meter_;
};

}  // namespace agent
