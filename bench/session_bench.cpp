// The host program as a child, as a user runs it, with the test phone
// reaching it over loopback: complete authenticated sessions through its
// listener (connect, hello, key exchange, both signatures, finished) per
// second of the host's own CPU time, read from /proc/<pid>/stat; and the
// host's resident memory idle, with a phone's control link, and streaming a
// changing 1920x1080 screen to the phone's video link.
//
// The rate is taken two ways: one phone at a time, each session closed before
// the next, so the host waits on the phone between every message; and four
// phones at once, each from its own loopback address, so that one phone's
// wait is another's turn, as when a phone opens its links together or a
// household's phones come back on the network at once. Beside them, the
// floor: the same socket exchange against a server that does nothing else
// (the kernel's part of a session on loopback), in the same two ways.
//
// The session rate is the host's without its window: each session shows and
// hides a connected phone there, and with sessions hundreds of times a second
// the window redraws at the display's rate (Mesa's software GL on Xvfb), a
// cost bounded by frames, not sessions, which would decide the figure. The
// same rate with the window up is printed beside it; the memory figures are
// the windowed host's, as a user runs it.
#include <X11/Xlib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_map>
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
                                               std::vector<double>* perWall,
                                               protocol::ChannelPurpose purpose = protocol::ChannelPurpose::control) {
  std::vector<double> perCpuSecond;
  for (int round = 0; round < rounds; ++round) {
    const double cpuBefore = cpuSeconds(host.pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    int done = 0;
    for (int i = 0; i < perRound; ++i) {
      auto phone = host.session(purpose);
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

// `phones` phones at once, each running its share of the round's sessions
// one after another.
std::optional<double> sessionsAtOncePerHostCpuSecond(HostUnderTest& host, int rounds, int perPhone) {
  std::vector<double> perCpuSecond;
  const int phones = host.phones();
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> done = 0;
    std::atomic<bool> failed = false;
    const double cpuBefore = cpuSeconds(host.pid());
    std::vector<std::thread> workers;
    for (int index = 0; index < phones; ++index)
      workers.emplace_back([&, index] {
        for (int i = 0; i < perPhone && !failed; ++i) {
          auto phone = host.session(protocol::ChannelPurpose::control, index);
          if (!phone) {
            failed = true;
            return;
          }
          phone->close();
          ++done;
        }
      });
    for (auto& worker : workers) worker.join();
    const double cpu = cpuSeconds(host.pid()) - cpuBefore;
    if (failed) {
      std::printf("SKIP sessions at once: only %d of %d authenticated\n", done.load(), phones * perPhone);
      return std::nullopt;
    }
    if (cpu > 0) perCpuSecond.push_back(done / cpu);
  }
  return bench::median(perCpuSecond);
}

// The socket exchange of a session (its message sizes each way, as the host
// and the test phone send them) against a single-threaded epoll server that
// does nothing but answer: accept, read, write, end. Its thread's CPU time
// a session is the kernel's share of a session on loopback, the floor under
// any host.
double bareSocketSessionsPerCoreSecond(int clients, int sessions) {
  static constexpr int phoneSends[] = {73, 82, 74};
  static constexpr int hostSends[] = {59, 148, 200};
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  std::atomic<bool> stop = false;
  std::atomic<long> served = 0;
  std::atomic<double> serverCpu = 0;
  std::thread server([&] {
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLET;
    watch.data.fd = listener;
    ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &watch);
    std::unordered_map<int, int> replies;
    std::vector<char> buffer(65536);
    epoll_event ready[128];
    while (!stop) {
      const int count = ::epoll_wait(poll, ready, 128, 50);
      for (int i = 0; i < count; ++i) {
        const int fd = ready[i].data.fd;
        if (fd == listener) {
          for (int link; (link = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            ::setsockopt(link, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event linkWatch{};
            linkWatch.events = EPOLLIN | EPOLLET;
            linkWatch.data.fd = link;
            ::epoll_ctl(poll, EPOLL_CTL_ADD, link, &linkWatch);
            replies[link] = 0;
          }
          continue;
        }
        for (;;) {
          const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
          if (got < 0) break;
          if (got == 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            replies.erase(fd);
            ++served;
            break;
          }
          int& sent = replies[fd];
          if (sent < 3) ::send(fd, buffer.data(), hostSends[sent++], MSG_NOSIGNAL);
        }
      }
      timespec now{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      serverCpu = double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
    ::close(poll);
  });
  auto phone = [&](int count) {
    char bytes[4096] = {};
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        for (int size : phoneSends) {
          if (::send(fd, bytes, size, MSG_NOSIGNAL) != size || ::recv(fd, bytes, sizeof bytes, 0) <= 0) break;
        }
      ::close(fd);
    }
  };
  phone(200);  // warm the server's path
  std::this_thread::sleep_for(100ms);
  const double cpuBefore = serverCpu;
  const long servedBefore = served;
  std::vector<std::thread> phones;
  for (int i = 0; i < clients; ++i) phones.emplace_back(phone, sessions / clients);
  for (auto& each : phones) each.join();
  std::this_thread::sleep_for(100ms);
  const double cpu = serverCpu - cpuBefore;
  const long count = served - servedBefore;
  stop = true;
  server.join();
  ::close(listener);
  return cpu > 0 ? double(count) / cpu : 0;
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
    std::vector<double> alone, together;
    for (int i = 0; i < 5; ++i) {
      alone.push_back(bareSocketSessionsPerCoreSecond(1, 10000));
      together.push_back(bareSocketSessionsPerCoreSecond(4, 10000));
    }
    bench::figure("bare_socket_sessions_per_core_second", bench::median(alone), "sessions");
    bench::figure("bare_socket_sessions_per_core_second_4_at_once", bench::median(together), "sessions");
  }
  std::optional<double> headlessRate;
  {
    HostUnderTest headless(xvfb.name(), HostUnderTest::Window::none, 4);
    if (!headless.started() || !headless.waitUntilListening()) {
      std::puts("SKIP session_bench: the host did not start listening");
      return 0;
    }
    std::this_thread::sleep_for(2s);
    std::vector<double> perWallSecond;
    if (auto rate = sessionsPerHostCpuSecond(headless, rounds, 1000, &perWallSecond)) {
      headlessRate = rate;
      bench::figure("sessions_per_host_cpu_second", *rate, "sessions");
      bench::figure("sessions_per_wall_second", bench::median(perWallSecond), "sessions");
    }
    if (auto rate = sessionsAtOncePerHostCpuSecond(headless, rounds, 250))
      bench::figure("sessions_per_host_cpu_second_4_at_once", *rate, "sessions");
    // The same sessions on video links, each closed before any picture.
    // Fewer: a video link's end takes the host longer than a control link's.
    std::vector<double> videoPerWallSecond;
    if (auto rate = sessionsPerHostCpuSecond(headless, rounds, 100, &videoPerWallSecond,
                                             protocol::ChannelPurpose::video)) {
      bench::figure("sessions_per_host_cpu_second_video", *rate,
                    "full sessions on video links per host core-second (goal >= 2500)");
      bench::figure("sessions_per_wall_second_video", bench::median(videoPerWallSecond), "sessions");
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
  // The window's first seconds compile every program its first frames need
  // (on software GL, LLVM's work); sessions are measured once the window
  // draws only what it draws while idle.
  for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    const double before = cpuSeconds(host.pid());
    std::this_thread::sleep_for(1s);
    if (cpuSeconds(host.pid()) - before < 0.5) break;
  }
  bench::figure("host_rss_idle", residentMiB(host.pid()), "MiB");
  // Rounds of a second or more of the host's time: the window draws a few
  // frames a second whatever the sessions do, each tens of milliseconds on
  // software GL, and in a shorter round one frame more or less decides it.
  if (auto rate = sessionsPerHostCpuSecond(host, std::min(rounds, 3), 1500, nullptr)) {
    bench::figure("sessions_per_host_cpu_second_windowed", *rate, "sessions");
    if (headlessRate && *headlessRate > 0) {
      bench::figure("sessions_windowed_vs_headless", *rate / *headlessRate, "x");
      std::printf("| full sessions per host core-second, windowed / headless | %.0f / %.0f = %.2f x | >= 0.8 x |\n",
                  *rate, *headlessRate, *rate / *headlessRate);
    }
  }

  auto control = host.controlLink();
  if (!control) {
    std::puts("SKIP memory with a phone: no control link");
    return 0;
  }
  std::this_thread::sleep_for(2s);
  const double withPhone = residentMiB(host.pid());
  bench::figure("host_rss_with_phone", withPhone, "MiB");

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
  if (frames == 0) {
    std::puts("SKIP streaming memory: no video frames");
    return 0;
  }
  bench::figure("host_rss_streaming_1080p", peak, "MiB");
  // The phone leaves; what the stream took should come back.
  video->close();
  video.reset();
  std::this_thread::sleep_for(30s);
  const double after = residentMiB(host.pid());
  bench::figure("host_rss_30s_after_streaming", after, "MiB");
  if (withPhone > 0) bench::figure("host_rss_after_streaming_vs_before", after / withPhone, "x");
  return 0;
}
