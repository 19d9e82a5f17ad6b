// Three ways to read the changed rows of a 1920x1080 screen into shared
// memory as one moment, against the plain way that can mix two moments:
//   - separate: one XShmGetImage per run of changed rows (another client's
//     drawing can land between the reads);
//   - grabbed: the same reads with the server grabbed around them;
//   - bounding: one read from the first changed row to the last.
// The runs are those of a typical change: a strip near the top (a clock, a
// title) and a band lower down (the thing that moves), at several distances
// apart. Wall time per picture, the X server's copy included, since the
// server runs beside the host and its time is the machine's too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <utility>
#include <vector>

#include "support/xvfb.hpp"

namespace {

constexpr int width = 1920, height = 1080;

struct Screen {
  testsupport::Xvfb xvfb{{width, height}};
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};

  Screen() {
    if (!xvfb.running()) return;
    display = XOpenDisplay(xvfb.name().c_str());
    if (!display) return;
    const int screen = DefaultScreen(display);
    image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)), ZPixmap,
                            nullptr, &shm, width, height);
    shm.shmid = ::shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    shm.shmaddr = static_cast<char*>(::shmat(shm.shmid, nullptr, 0));
    ::shmctl(shm.shmid, IPC_RMID, nullptr);
    image->data = shm.shmaddr;
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
  }
  ~Screen() {
    if (!display) return;
    XShmDetach(display, &shm);
    image->data = nullptr;
    XDestroyImage(image);
    ::shmdt(shm.shmaddr);
    XCloseDisplay(display);
  }
  void read(int top, int count) {
    XImage band = *image;
    band.height = count;
    band.data = image->data + std::ptrdiff_t(top) * image->bytes_per_line;
    XShmGetImage(display, DefaultRootWindow(display), &band, 0, top, AllPlanes);
  }
};

Screen& screen() {
  static Screen shared;
  return shared;
}

enum class Way { separate, grabbed, bounding };

// Rows 24-72 and a 300-row band whose top is `range(0)` rows further down.
void read(benchmark::State& state, Way way) {
  auto& s = screen();
  if (!s.display) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const int gap = int(state.range(0));
  const std::vector<std::pair<int, int>> runs{{24, 48}, {std::min(72 + gap, height - 300), 300}};
  for (auto _ : state) {
    switch (way) {
      case Way::separate:
        for (auto [top, count] : runs) s.read(top, count);
        break;
      case Way::grabbed:
        XGrabServer(s.display);
        for (auto [top, count] : runs) s.read(top, count);
        XUngrabServer(s.display);
        break;
      case Way::bounding:
        s.read(runs.front().first, runs.back().first + runs.back().second - runs.front().first);
        break;
    }
  }
  // The ungrab goes out with the next request; the last one is flushed here.
  XSync(s.display, False);
}

void BM_SeparateReads(benchmark::State& state) { read(state, Way::separate); }
void BM_GrabbedReads(benchmark::State& state) { read(state, Way::grabbed); }
void BM_BoundingRead(benchmark::State& state) { read(state, Way::bounding); }

BENCHMARK(BM_SeparateReads)->Arg(0)->Arg(32)->Arg(128)->Arg(328)->Arg(700)->ArgName("gap_rows");
BENCHMARK(BM_GrabbedReads)->Arg(0)->Arg(32)->Arg(128)->Arg(328)->Arg(700)->ArgName("gap_rows");
BENCHMARK(BM_BoundingRead)->Arg(0)->Arg(32)->Arg(128)->Arg(328)->Arg(700)->ArgName("gap_rows");

}  // namespace
