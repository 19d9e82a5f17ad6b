// What a phone watching a still screen costs: the host program on a private
// Xvfb streams to a trusted test phone that acknowledges every frame, and the
// host's CPU time (user and system, from /proc) is read over ten seconds of
// nothing changing. The counter is the share of one core; key frames still
// come at most two seconds apart, which the run counts too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "e2e_input/host_fixture.hpp"
#include "host_child.hpp"
#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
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
    if (!control_) return nullptr;
    auto mac = macIdentity();
    if (!mac) return nullptr;
    auto port = std::atoi(environment_.at("MACTAVRIN_LISTEN_PORT").c_str());
    auto phone = phone::TestPhone::connect(static_cast<std::uint16_t>(port), control_->identity());
    if (!phone) return nullptr;
    phone::TestPhone::SessionOptions options;
    options.purpose = protocol::ChannelPurpose::video;
    if (!phone->authenticateSession(*mac, options).authenticated()) return nullptr;
    return phone;
  }

  // User plus system time of the host so far, in seconds.
  double cpuSeconds() const { return bench::cpuSeconds(host_->pid()); }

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
  double cpu = 0;
  double wall = 0;
  std::size_t keyFrames = 0;
  for (auto _ : state) {
    phone::WatchedVideo still;
    still.configured = true;
    const double before = host.cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    phone::watchVideo(*video, decoder, still, span);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = host.cpuSeconds() - before;
    keyFrames = still.keyFrameSentNanos.size();
    state.SetIterationTime(wall);
  }
  state.counters["host_cpu_percent_of_a_core"] = 100.0 * cpu / wall;
  state.counters["key_frames"] = static_cast<double>(keyFrames);
}
BENCHMARK(BM_HostCpuOnAStillScreen)->Arg(10)->ArgName("seconds")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace
