// Capture to send on the desktop portal's path: the host program in a
// Wayland session (the test portal on a private bus, a PipeWire daemon of
// its own with a 1920 × 1080 pattern repainted 30 times a second) streams to
// a trusted test phone that acknowledges every frame. The counters are the
// frames the phone received per second and the host's CPU time (user and
// system, from /proc) as the share of one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "e2e_input/host_fixture.hpp"
#include "watched_span.hpp"
#include "support/portal/test_pipewire.hpp"
#include "support/portal/test_portal.hpp"
#include "support/private_bus.hpp"

namespace {

using namespace std::chrono_literals;

class PortalSessionHost : public e2e_input::HostFixture {
 public:
  explicit PortalSessionHost(const std::string& busAddress) {
    environment_.erase("DISPLAY");
    environment_["XDG_SESSION_TYPE"] = "wayland";
    environment_["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    control_ = startAndAuthenticate();
    // The portal answers while the host already serves: the stream is
    // measured once the grant is in force.
    if (control_ && !(firstStatus_ && firstStatus_->screenRecording)) {
      const auto end = std::chrono::steady_clock::now() + 10s;
      bool granted = false;
      while (!granted && std::chrono::steady_clock::now() < end) {
        auto message = control_->receiveSealed(300ms);
        if (!message || message->kind != protocol::MessageKind::macStatus) continue;
        const auto* status = message->payloadAs<protocol::MacStatusPayload>();
        granted = status && status->screenRecording;
      }
      if (!granted) control_.reset();
    }
  }
  void TestBody() override {}

  std::unique_ptr<phone::TestPhone> openVideoLink() {
    return control_ ? openLink(*control_, protocol::ChannelPurpose::video) : nullptr;
  }
  pid_t pid() const { return host_->pid(); }

  std::unique_ptr<phone::TestPhone> control_;
};

void BM_PortalCaptureToSend(benchmark::State& state) {
  testsupport::PrivatePipeWire pipewire;
  if (!pipewire.running()) return state.SkipWithError("pipewire did not start");
  testsupport::PatternSource source(pipewire, 1920, 1080);
  if (!source.nodeId()) return state.SkipWithError("the pattern stream did not come up");
  testsupport::PrivateBus bus;
  if (bus.address().empty()) return state.SkipWithError("dbus-daemon did not start");
  testsupport::TestPortal portal(bus.address());
  if (!portal.serving()) return state.SkipWithError("the test portal did not start");
  portal.setStreams({{source.nodeId(), 0, 0, 1920, 1080}});
  portal.setRemoteOpener([&] { return pipewire.connect(); });

  PortalSessionHost host(bus.address());
  auto video = host.openVideoLink();
  if (!video) return state.SkipWithError("the host did not stream");
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  phone::watchVideo(*video, decoder, seen, 3s);

  const auto span = std::chrono::seconds(state.range(0));
  bench::WatchedSpan watched;
  for (auto _ : state) {
    watched = bench::watchSpan(*video, decoder, host.pid(), span);
    state.SetIterationTime(watched.wallSeconds);
  }
  state.counters["frames_per_second"] = static_cast<double>(watched.video.sequences.size()) / watched.wallSeconds;
  state.counters["host_cpu_percent_of_a_core"] = 100.0 * watched.hostCpuSeconds / watched.wallSeconds;
}
BENCHMARK(BM_PortalCaptureToSend)->Arg(10)->ArgName("seconds")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace
