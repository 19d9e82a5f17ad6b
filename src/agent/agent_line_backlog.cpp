/*
 * Hands lines from a reader thread to a consumer through one queue guarded by `lock_`. A `push`
 * that finds the queue full sleeps on `room_` until `pop` has made enough room or `close` ends the
 * wait; the meter then judges from such waits whether the sender floods. `consuming_` lets a
 * caller start a consumer only when none is at work.
 */
#include "agent/agent_line_backlog.hpp"

namespace agent {

void FloodMeter::noteWait(TimePoint began, TimePoint resumed) {
  // A long wait is the consumer's pause; a long spell of reading without
  // meeting the bound is an agent that slowed down.
  if (!inRun_ || resumed - began >= rule_.pause || began - lastResumed_ >= rule_.pause) {
    inRun_ = true;
    // The run's clock starts when the reader goes on, so the wait that opened the run adds nothing
    // to its length.
    runStart_ = resumed;
    passed_ = 0;
  }
  lastResumed_ = resumed;
}

bool FloodMeter::flooding(TimePoint now) const {
  if (!inRun_ || now - lastResumed_ >= rule_.pause) return false;
  const auto length = now - runStart_;
  if (length < rule_.after) return false;
  // The run's pace, not its total: a slow consumer kept waiting for long
  // has passed many lines, but few a second.
  using Seconds = std::chrono::duration<double>;
  // With `agentFloodRule` the bar is 4096 / 10 = 409.6 lines a second, so a run of 20 s floods
  // from 8192 lines on.
  return double(passed_) / Seconds(length).count() >= double(rule_.lines) / Seconds(rule_.after).count();
}

bool LineBacklog::fullLocked(std::size_t next) const {
  return !lines_.empty() && (lines_.size() >= bounds_.lines || bytes_ + next > bounds_.bytes);
}

bool LineBacklog::roomLocked(std::size_t next) const {
  return lines_.empty() || (lines_.size() <= bounds_.lines / 2 && bytes_ + next <= bounds_.bytes / 2);
}

LineBacklog::Pushed LineBacklog::queueLocked(std::string line) {
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  const bool start = !consuming_;
  consuming_ = true;
  return {Outcome::queued, start};
}

LineBacklog::Pushed LineBacklog::push(std::string line) {
  std::unique_lock guard(lock_);
  if (closed_) return {Outcome::closed};
  if (fullLocked(line.size())) {
    const auto began = std::chrono::steady_clock::now();
    waiting_ = true;
    room_.wait(guard, [&] { return closed_ || roomLocked(line.size()); });
    waiting_ = false;
    if (closed_) return {Outcome::closed};
    const auto resumed = std::chrono::steady_clock::now();
    meter_.noteWait(began, resumed);
    if (meter_.flooding(resumed)) return {Outcome::flooding};
  }
  meter_.notePassed();
  return queueLocked(std::move(line));
}

LineBacklog::Pushed LineBacklog::add(std::string line) {
  std::lock_guard guard(lock_);
  if (closed_) return {Outcome::closed};
  return queueLocked(std::move(line));
}

std::optional<std::string> LineBacklog::pop() {
  std::optional<std::string> line;
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    if (lines_.empty()) {
      // Cleared under the lock that `queueLocked` runs in, so a line queued right after this
      // starts a new consumer and is not stranded.
      consuming_ = false;
      return std::nullopt;
    }
    line = std::move(lines_.front());
    lines_.pop_front();
    bytes_ -= line->size();
    // Only the line count is tested here. The waiter checks the bytes itself, and while it sleeps
    // on, `waiting_` stays set and later pops wake it again.
    wake = waiting_ && lines_.size() <= bounds_.lines / 2;
  }
  if (wake) room_.notify_one();
  return line;
}

void LineBacklog::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  room_.notify_all();
}

}  // namespace agent
