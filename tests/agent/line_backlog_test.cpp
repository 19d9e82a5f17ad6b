// The backlog between an agent connection's reader and its consumer: the
// reader waits at the bounds and goes on as the consumer works, the host's
// own lines never wait, closing frees a waiting reader; and the flood rule
// tells an agent that keeps the backlog full from a consumer that pauses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/agent_line_backlog.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using agent::FloodMeter;
using agent::LineBacklog;
using Clock = std::chrono::steady_clock;

constexpr agent::FloodRule rule{10s, 2s, 100};

// A reader's run against a consumer: every `every`, the reader meets a full
// backlog and waits `wait`; `lines` lines pass per round.
struct Run {
  const char* name;
  Clock::duration every;
  Clock::duration wait;
  std::size_t lines;
  Clock::duration length;
  bool flooding;
};

const Run runs[] = {
    {"a fast consumer kept busy for the whole time", 100ms, 1ms, 50, 10s, true},
    {"the same, a moment short of the time", 100ms, 1ms, 50, 9800ms, false},
    {"a consumer that pauses every few seconds", 3s, 2500ms, 5000, 30s, false},
    {"a slow consumer taking a line at a time", 500ms, 400ms, 1, 60s, false},
    {"an agent that rests between bursts", 2500ms, 1ms, 1000, 60s, false},
};

TEST(FloodMeter, AFloodIsABacklogKeptFullWhileTheConsumerKeepsWorking) {
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    FloodMeter meter(rule);
    const auto start = Clock::time_point{} + 1h;
    bool flooded = false;
    for (auto t = start; t - start <= run.length && !flooded; t += run.every) {
      meter.noteWait(t, t + run.wait);
      flooded = meter.flooding(t + run.wait);
      for (std::size_t i = 0; i < run.lines; ++i) meter.notePassed();
    }
    EXPECT_EQ(flooded, run.flooding);
  }
}

TEST(LineBacklog, TheReaderWaitsAtTheBoundAndGoesOnAsTheConsumerWorks) {
  LineBacklog backlog({4, 1000}, rule);
  EXPECT_TRUE(backlog.push("a").startConsumer);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(backlog.push("b").startConsumer);
  // The host's own line never waits, full or not.
  EXPECT_EQ(backlog.add("host").outcome, LineBacklog::Outcome::queued);

  std::atomic<bool> pushed = false;
  std::thread reader([&] {
    EXPECT_EQ(backlog.push("c").outcome, LineBacklog::Outcome::queued);
    pushed = true;
  });
  // Down to the half of the bound the reader stays held; below it, it goes.
  EXPECT_EQ(backlog.pop(), "a");
  EXPECT_EQ(backlog.pop(), "b");
  EXPECT_FALSE(pushed);
  EXPECT_EQ(backlog.pop(), "b");
  EXPECT_TRUE(testsupport::waitFor([&] { return pushed.load(); }, 5s));
  reader.join();
  EXPECT_EQ(backlog.pop(), "b");
  EXPECT_EQ(backlog.pop(), "host");
  EXPECT_EQ(backlog.pop(), "c");
  EXPECT_EQ(backlog.pop(), std::nullopt);
  // Idle again: the next line starts the consumer.
  EXPECT_TRUE(backlog.push("d").startConsumer);
}

TEST(LineBacklog, ALineOverTheByteBoundGoesInAloneAndClosingFreesAWaitingReader) {
  LineBacklog backlog({100, 10}, rule);
  EXPECT_EQ(backlog.push(std::string(50, 'x')).outcome, LineBacklog::Outcome::queued);
  std::atomic<int> outcome = -1;
  std::thread reader([&] { outcome = int(backlog.push("y").outcome); });
  backlog.close();
  reader.join();
  EXPECT_EQ(outcome, int(LineBacklog::Outcome::closed));
  // What was queued is still there for the consumer.
  EXPECT_EQ(backlog.pop(), std::string(50, 'x'));
  EXPECT_EQ(backlog.pop(), std::nullopt);
  EXPECT_EQ(backlog.add("z").outcome, LineBacklog::Outcome::closed);
}

}  // namespace
