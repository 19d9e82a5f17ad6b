// The host program as a child, as a user runs it, with the test phone
// reaching it over loopback: complete authenticated sessions through its
// listener (connect, hello, key exchange, both signatures, finished) per
// second of the host's own CPU time, read from /proc/<pid>/stat; and the
// host's resident memory idle, with a phone's control link, and streaming a
// changing 1920x1080 screen to the phone's video link.
//
// The session rate is the host's without its window: each session shows and
// hides a connected phone there, and with sessions hundreds of times a second
// the window redraws at the display's rate (Mesa's software GL on Xvfb), a
// cost bounded by frames, not sessions, which would decide the figure. The
// same rate with the window up is printed beside it; the memory figures are
// the windowed host's, as a user runs it.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "host_child.hpp"
#include "side_by_side.hpp"
#include "support/xvfb.hpp"

namespace {

using bench::cpuSeconds;
using bench::residentMiB;
using bench::HostUnderTest;
using namespace std::chrono_literals;

// A moving block over the whole screen, not paced to any display rate.
void animate(const std::string& display, const std::atomic<bool>& drawing) {
  Display* painter = XOpenDisplay(display.c_str());
  if (!painter) return;
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
  for (int step = 0; drawing.load(); ++step) {
    XSetForeground(painter, gc, 0x203040);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, 0, 0, 1920, 1080);
    XSetForeground(painter, gc, 0xf0c020);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, (step * 23) % 1700, 300, 220, 220);
    XSync(painter, False);
    std::this_thread::sleep_for(7ms);
  }
  XFreeGC(painter, gc);
  XCloseDisplay(painter);
}

// Sessions one after another, each closed before the next, in rounds; the
// median rate over the rounds. None when some session did not authenticate.
// The kernel counts CPU time in clock ticks (10 ms), so a round is long
// enough to take many.
std::optional<double> sessionsPerHostCpuSecond(HostUnderTest& host, int rounds, int perRound,
                                               std::vector<double>* perWall) {
  std::vector<double> perCpuSecond;
  for (int round = 0; round < rounds; ++round) {
    const double cpuBefore = cpuSeconds(host.pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    int done = 0;
    for (int i = 0; i < perRound; ++i) {
      auto phone = host.session(protocol::ChannelPurpose::control);
      if (!phone) break;
      phone->close();
      ++done;
    }
    const double cpu = cpuSeconds(host.pid()) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    if (done < perRound) {
      std::printf("SKIP sessions: only %d of %d authenticated\n", done, perRound);
      return std::nullopt;
    }
    if (cpu > 0) perCpuSecond.push_back(done / cpu);
    if (perWall) perWall->push_back(done / wall);
  }
  return bench::median(perCpuSecond);
}

}  // namespace

int main() {
  testsupport::Xvfb xvfb({1920, 1080});
  if (!xvfb.running()) {
    std::puts("SKIP session_bench: Xvfb did not start");
    return 0;
  }
  const int rounds = std::getenv("SESSION_BENCH_ROUNDS") ? std::atoi(std::getenv("SESSION_BENCH_ROUNDS")) : 5;
  {
    HostUnderTest headless(xvfb.name(), HostUnderTest::Window::none);
    if (!headless.started() || !headless.waitUntilListening()) {
      std::puts("SKIP session_bench: the host did not start listening");
      return 0;
    }
    std::this_thread::sleep_for(2s);
    std::vector<double> perWallSecond;
    if (auto rate = sessionsPerHostCpuSecond(headless, rounds, 1000, &perWallSecond)) {
      bench::figure("sessions_per_host_cpu_second", *rate, "sessions");
      bench::figure("sessions_per_wall_second", bench::median(perWallSecond), "sessions");
    }
  }
  // SESSION_BENCH_HEADLESS_ONLY=1 stops here, for before-and-after runs of the rate alone.
  if (const char* only = std::getenv("SESSION_BENCH_HEADLESS_ONLY"); only && *only == '1') return 0;

  HostUnderTest host(xvfb.name());
  if (!host.started() || !host.waitUntilListening()) {
    std::puts("SKIP session_bench: the windowed host did not start listening");
    return 0;
  }
  std::this_thread::sleep_for(2s);
  bench::figure("host_rss_idle", residentMiB(host.pid()), "MiB");
  if (auto rate = sessionsPerHostCpuSecond(host, std::min(rounds, 3), 300, nullptr))
    bench::figure("sessions_per_host_cpu_second_windowed", *rate, "sessions");

  auto control = host.controlLink();
  if (!control) {
    std::puts("SKIP memory with a phone: no control link");
    return 0;
  }
  std::this_thread::sleep_for(2s);
  bench::figure("host_rss_with_phone", residentMiB(host.pid()), "MiB");

  std::atomic<bool> drawing = true;
  std::thread artist([&] { animate(xvfb.name(), drawing); });
  auto video = host.session(protocol::ChannelPurpose::video);
  int frames = 0;
  double peak = 0;
  const auto until = std::chrono::steady_clock::now() + 8s;
  while (video && std::chrono::steady_clock::now() < until) {
    auto message = video->receiveSealed(1s);
    if (message && message->kind == protocol::MessageKind::videoFrame) {
      ++frames;
      if (const auto* frame = message->payloadAs<protocol::VideoFramePayload>())
        video->sendSealed(protocol::ProtocolMessage::videoAck({frame->sequence}));
    }
    peak = std::max(peak, residentMiB(host.pid()));
  }
  drawing = false;
  artist.join();
  if (frames == 0) std::puts("SKIP streaming memory: no video frames");
  else bench::figure("host_rss_streaming_1080p", peak, "MiB");
  return 0;
}
