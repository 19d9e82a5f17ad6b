// The host program as a child, as a user runs it, with the test phone
// reaching it over loopback: complete authenticated sessions through its
// listener (connect, hello, key exchange, both signatures, finished) per
// second of the host's own CPU time, read from /proc/<pid>/stat; and the
// host's resident memory idle, with a phone's control link, and streaming a
// changing 1920x1080 screen to the phone's video link.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <thread>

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

}  // namespace

int main() {
  testsupport::Xvfb xvfb({1920, 1080});
  if (!xvfb.running()) {
    std::puts("SKIP session_bench: Xvfb did not start");
    return 0;
  }
  HostUnderTest host(xvfb.name());
  if (!host.started() || !host.waitUntilListening()) {
    std::puts("SKIP session_bench: the host did not start listening");
    return 0;
  }
  std::this_thread::sleep_for(2s);
  bench::figure("host_rss_idle", residentMiB(host.pid()), "MiB");

  // Sessions one after another, each closed before the next.
  const int rounds = std::getenv("SESSION_BENCH_ROUNDS") ? std::atoi(std::getenv("SESSION_BENCH_ROUNDS")) : 5;
  constexpr int perRound = 300;
  std::vector<double> perCpuSecond, perWallSecond;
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
      break;
    }
    if (cpu > 0) perCpuSecond.push_back(done / cpu);
    perWallSecond.push_back(done / wall);
  }
  bench::figure("sessions_per_host_cpu_second", bench::median(perCpuSecond), "sessions");
  bench::figure("sessions_per_wall_second", bench::median(perWallSecond), "sessions");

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
