// What a phone watching a still screen costs: the host program on a private
// Xvfb streams to a trusted test phone that acknowledges every frame, and the
// host's CPU time (user and system, from /proc) is read over ten seconds of
// nothing changing. The counter is the share of one core; key frames still
// come at most two seconds apart, which the run counts too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "e2e_input/host_fixture.hpp"
#include "watched_span.hpp"
#include "x11/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

// The host child with a trusted phone, reusing the end-to-end tests' set-up.
class StillScreenHost : public e2e_input::HostFixture {
 public:
  explicit StillScreenHost(const std::string& display) {
    environment_["DISPLAY"] = display;
    control_ = startAndAuthenticate();
  }
  void TestBody() override {}

  std::unique_ptr<phone::TestPhone> openVideoLink() {
    return control_ ? openLink(*control_, protocol::ChannelPurpose::video) : nullptr;
  }
  pid_t pid() const { return host_->pid(); }

  std::unique_ptr<phone::TestPhone> control_;
};

void BM_HostCpuOnAStillScreen(benchmark::State& state) {
  x11test::Xvfb xvfb({1920, 1080});
  if (!xvfb.running()) return state.SkipWithError("Xvfb is not available");
  x11test::Painter painter(xvfb.name());
  painter.fill(0, 0, 1920, 1080, 0x306090);
  StillScreenHost host(xvfb.name());
  auto video = host.openVideoLink();
  if (!video) return state.SkipWithError("the host did not stream");
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  phone::watchVideo(*video, decoder, seen, 3s);  // the first pictures, then stillness

  const auto span = std::chrono::seconds(state.range(0));
  bench::WatchedSpan still;
  for (auto _ : state) {
    still = bench::watchSpan(*video, decoder, host.pid(), span);
    state.SetIterationTime(still.wallSeconds);
  }
  state.counters["host_cpu_percent_of_a_core"] = 100.0 * still.hostCpuSeconds / still.wallSeconds;
  state.counters["key_frames"] = static_cast<double>(still.video.keyFrameSentNanos.size());
}
BENCHMARK(BM_HostCpuOnAStillScreen)->Arg(10)->ArgName("seconds")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace
