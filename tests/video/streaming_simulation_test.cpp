#include "streaming_simulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace video::simulation {
namespace {

constexpr std::uint64_t s = secNanos;
constexpr std::int64_t capacityAfterHalving = 6'000'000;

// 12 Mbit/s (above the 10 Mbit/s ceiling), halved with a longer delay from
// 20 s to 50 s, then back.
std::vector<LinkPhase> halvingLink() {
  return {{0, 12'000'000, 30 * msNanos},
          {20 * s, capacityAfterHalving, 60 * msNanos},
          {50 * s, 12'000'000, 30 * msNanos}};
}

std::int64_t medianTarget(const Result& r, std::uint64_t from, std::uint64_t to) {
  std::vector<std::int64_t> v;
  for (const auto& x : r.targets)
    if (x.at >= from && x.at < to) v.push_back(x.target);
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::int64_t minTarget(const Result& r, std::uint64_t from, std::uint64_t to) {
  std::int64_t m = INT64_MAX;
  for (const auto& x : r.targets)
    if (x.at >= from && x.at < to) m = std::min(m, x.target);
  return m;
}

TEST(StreamingSimulationTest, TargetSettlesBelowCapacityAfterAHalvingAndRecovers) {
  for (std::uint32_t seed : {1u, 7u, 42u}) {
    for (bool lan : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (lan ? "lan" : "remote") << " seed " << seed);
      const Result r = Simulation(halvingLink(), 10'000'000, lan, seed).run(90 * s);
      EXPECT_GE(r.meanTarget(10 * s, 20 * s), 9'900'000);
      EXPECT_LT(minTarget(r, 20 * s, 23 * s), capacityAfterHalving);
      EXPECT_LT(medianTarget(r, 25 * s, 50 * s), capacityAfterHalving);
      EXPECT_LT(r.meanTarget(25 * s, 50 * s), 1.1 * capacityAfterHalving);
      EXPECT_GE(r.meanTarget(65 * s, 90 * s), 9'500'000);
      EXPECT_LE(r.maxQueuedPictures, 3u);
      EXPECT_LE(r.maxTarget(0, 90 * s), 10'000'000);
    }
  }
}

// With a small socket buffer the writes block and pictures pile up in the
// outbox instead: it never holds more than three, and key frames restart the
// stream after each flush.
TEST(StreamingSimulationTest, ASmallSocketBufferLeavesTheWorkToTheOutbox) {
  for (std::uint32_t seed : {1u, 7u}) {
    SCOPED_TRACE(seed);
    const Result r = Simulation(halvingLink(), 10'000'000, false, seed, 64 * 1024).run(60 * s);
    EXPECT_LE(r.maxQueuedPictures, 3u);
    EXPECT_GT(r.dropped, 0);
    EXPECT_GT(r.keyFrames, 1);
    EXPECT_GT(r.framesSent, 40 * 45);
  }
}

TEST(StreamingSimulationTest, DeterministicForASeed) {
  const Result a = Simulation(halvingLink(), 10'000'000, true, 3).run(30 * s);
  const Result b = Simulation(halvingLink(), 10'000'000, true, 3).run(30 * s);
  EXPECT_EQ(a.decisions, b.decisions);
  EXPECT_EQ(a.framesSent, b.framesSent);
  ASSERT_EQ(a.targets.size(), b.targets.size());
  for (std::size_t i = 0; i < a.targets.size(); ++i) EXPECT_EQ(a.targets[i].target, b.targets[i].target);
}

}  // namespace
}  // namespace video::simulation
