// Pacing decisions per second: the pacer and the outbox driven by a simulated
// 60 fps stream over a link whose capacity halves and recovers.
#include <benchmark/benchmark.h>

#include "../tests/video/streaming_simulation.hpp"

namespace {

using video::simulation::LinkPhase;
using video::simulation::msNanos;
using video::simulation::secNanos;
using video::simulation::Simulation;

void BM_PacedStream(benchmark::State& state) {
  const bool lan = state.range(0) != 0;
  const std::vector<LinkPhase> link = {{0, 12'000'000, 30 * msNanos},
                                       {20 * secNanos, 6'000'000, 60 * msNanos},
                                       {50 * secNanos, 12'000'000, 30 * msNanos}};
  std::int64_t decisions = 0;
  for (auto _ : state) {
    auto result = Simulation(link, 10'000'000, lan, 7).run(90 * secNanos);
    decisions += result.decisions;
    benchmark::DoNotOptimize(result);
  }
  state.counters["decisions"] = benchmark::Counter(static_cast<double>(decisions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PacedStream)->Arg(0)->Arg(1)->ArgName("lan")->Unit(benchmark::kMillisecond);

}  // namespace
