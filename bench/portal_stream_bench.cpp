// Capture to send on the desktop portal's path, beside the X11 path: the
// host program streams to a trusted test phone that acknowledges every
// frame, in three settings:
//   - the test portal on a private bus over a PipeWire daemon of its own,
//     with a 1920 × 1080 pattern repainted 30 times a second;
//   - a real headless GNOME desktop (mutter on a 1280 × 720 virtual
//     monitor, its portal, PipeWire and WirePlumber), the portal's dialog
//     answered through mutter's own remote-desktop API, a window repainted
//     every frame; skipped, with its reason, where the desktop cannot start;
//   - a private 1920 × 1080 Xvfb whose screen is repainted 60 times a second.
// The counters are the frames the phone received per second, the host's CPU
// time (user and system, from /proc) as the share of one core, and the
// median and 95th percentile of each frame's capture to send as the host
// stamped them; a CAPTURE_TO_SEND line per setting puts them side by side.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "e2e_wayland/gnome_host.hpp"
#include "side_by_side.hpp"
#include "support/portal/test_pipewire.hpp"
#include "support/portal/test_portal.hpp"
#include "support/private_bus.hpp"
#include "watched_span.hpp"
#include "x11/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

// A host fixture whose phone `control_` streams once the screen is allowed.
template <class Fixture>
class Streaming : public Fixture {
 public:
  void TestBody() override {}
  std::unique_ptr<phone::TestPhone> openVideoLink() {
    return control_ ? this->openLink(*control_, protocol::ChannelPurpose::video) : nullptr;
  }
  pid_t pid() const { return this->host_->pid(); }

  std::unique_ptr<phone::TestPhone> control_;
};

// The host once a phone is authenticated and the screen is allowed.
class StreamingHost : public Streaming<e2e_input::HostFixture> {
 public:
  explicit StreamingHost(const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment) environment_[name] = value;
    if (!environment.contains("DISPLAY")) environment_.erase("DISPLAY");
    control_ = startAndAuthenticate();
    // The portal answers while the host already serves: the stream is
    // measured once the grant is in force.
    if (control_ && !(firstStatus_ && firstStatus_->screenRecording) &&
        !e2e_wayland::statusWhen(*control_, [](const auto& s) { return s.screenRecording; }, 10s))
      control_.reset();
  }
};

// The host inside a real GNOME desktop, once the owner shared the screen.
class GnomeStreamingHost : public Streaming<e2e_wayland::GnomeHost> {
 public:
  // Empty once it streams; otherwise why not.
  std::string begin() {
    const auto failed = startDesktop(1280, 720, true);
    if (!failed.empty()) return (gnome_.missingProgram() ? "skipped: " : "") + failed;
    control_ = startAndShare(true);
    return control_ ? std::string() : "the owner's answer did not reach the host";
  }
};

std::vector<double> millis(const std::vector<std::int64_t>& nanos) {
  std::vector<double> out;
  for (auto n : nanos) out.push_back(double(n) / 1e6);
  return out;
}

// Watches the host's video link for `span` past its first pictures and
// reports the span.
template <class Host>
void measure(benchmark::State& state, const char* setting, Host& host) {
  auto link = host.openVideoLink();
  if (!link) return state.SkipWithError("the host did not stream");
  phone::TestPhone& video = *link;
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  phone::watchVideo(video, decoder, seen, 3s);
  const auto span = std::chrono::seconds(state.range(0));
  bench::WatchedSpan watched;
  for (auto _ : state) {
    watched = bench::watchSpan(video, decoder, host.pid(), span);
    state.SetIterationTime(watched.wallSeconds);
  }
  const auto latencies = millis(watched.video.captureToSendNanos);
  const double fps = static_cast<double>(watched.video.sequences.size()) / watched.wallSeconds;
  const double p50 = bench::percentile(latencies, 0.5);
  const double p95 = bench::percentile(latencies, 0.95);
  state.counters["frames_per_second"] = fps;
  state.counters["host_cpu_percent_of_a_core"] = 100.0 * watched.hostCpuSeconds / watched.wallSeconds;
  state.counters["capture_to_send_p50_ms"] = p50;
  state.counters["capture_to_send_p95_ms"] = p95;
  std::printf("CAPTURE_TO_SEND %s p50=%.2f ms p95=%.2f ms frames_per_second=%.1f\n", setting, p50, p95, fps);
  std::fflush(stdout);
}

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

  StreamingHost host({{"XDG_SESSION_TYPE", "wayland"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  measure(state, "test_portal_1080p", host);
}
BENCHMARK(BM_PortalCaptureToSend)->Arg(10)->ArgName("seconds")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

void BM_GnomeCaptureToSend(benchmark::State& state) {
  GnomeStreamingHost host;
  if (const auto failed = host.begin(); !failed.empty()) {
    std::printf("CAPTURE_TO_SEND gnome_720p %s\n", failed.c_str());
    return state.SkipWithError(failed.c_str());
  }
  measure(state, "gnome_720p", host);
}
BENCHMARK(BM_GnomeCaptureToSend)->Arg(10)->ArgName("seconds")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

void BM_X11CaptureToSend(benchmark::State& state) {
  testsupport::Xvfb xvfb({1920, 1080});
  if (!xvfb.running()) return state.SkipWithError("Xvfb is not available");
  StreamingHost host({{"DISPLAY", xvfb.name()}});
  // The whole screen a new shade 60 times a second, from a connection of
  // its own on a thread of its own.
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    x11test::Painter paint(xvfb.name());
    for (unsigned long shade = 0; painting && paint.ok(); ++shade) {
      paint.fill(0, 0, 1920, 1080, 0x306000 | (shade % 64) * 2);
      std::this_thread::sleep_for(16ms);
    }
  });
  measure(state, "x11_1080p", host);
  painting = false;
  painter.join();
}
BENCHMARK(BM_X11CaptureToSend)->Arg(10)->ArgName("seconds")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace
