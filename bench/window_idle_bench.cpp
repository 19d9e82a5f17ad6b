// What the window costs while nothing happens: the host program on a private
// Xvfb with its main window up on Home and the sidebar glow drifting, then
// with another client's window over the whole screen, then with the window
// closed, so that no window of it shows; and, for comparison, the window up
// under reduce motion, where nothing moves. The host's CPU time (user and
// system, from /proc) over ten seconds of each, as a share of one core.
// Software GL draws the whole window for each frame of the glow. Also the
// host's resident memory once every page of the sidebar has been opened.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <optional>
#include <thread>

#include "e2e_input/host_fixture.hpp"
#include "e2e_window/window_dump.hpp"
#include "host_child.hpp"
#include "side_by_side.hpp"
#include "support/xvfb.hpp"
// Last: its macros clash with the names of the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

class WindowHost : public e2e_input::HostFixture {
 public:
  WindowHost(const std::string& display, bool reduceMotion) {
    environment_.erase("MACTAVRIN_NO_WINDOW");
    environment_["DISPLAY"] = display;
    environment_["LIBGL_ALWAYS_SOFTWARE"] = "1";
    environment_["MACTAVRIN_REDUCE_MOTION"] = reduceMotion ? "1" : "0";
    environment_["MACTAVRIN_UI_DUMP"] = (root_ / "window.json").string();
    listenOnFreePort();
    host_ = start();
  }
  void TestBody() override {}
  std::string output() const { return log(); }

  // Whether the window's dump says it is shown (or not) within 20 s.
  bool waitVisible(bool visible) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(root_ / "window.json");
      if (in) {
        auto tree = nlohmann::json::parse(in, nullptr, false);
        if (!tree.is_discarded() && tree["visible"] == visible) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::optional<nlohmann::json> tree() const { return e2e_window::readDump(root_ / "window.json"); }
  pid_t pid() const { return host_->pid(); }
  double cpuOver(std::chrono::seconds span) const {
    const double before = bench::cpuSeconds(host_->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * (bench::cpuSeconds(host_->pid()) - before) / wall;
  }
};

// Another client's window over the whole screen, as another application's
// window stacked over the host's.
class Cover {
 public:
  explicit Cover(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                            DisplayHeight(display_, DefaultScreen(display_)), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Cover() {
    if (display_) XCloseDisplay(display_);
  }
  bool shown() const { return display_ && window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

// Opens each page of the sidebar in turn through real clicks, ending on Home.
bool openEveryPage(const WindowHost& host, const std::string& display) {
  for (const char* page : {"Phones", "Settings", "Home"}) {
    const auto tree = host.tree();
    const auto* row = tree ? e2e_window::dumpItem(*tree, page, e2e_window::AccessibleRoles::pageTabRole) : nullptr;
    if (!row || !e2e_window::clickItem(display, *row)) return false;
    std::this_thread::sleep_for(1500ms);
  }
  return true;
}

}  // namespace

int main() {
  testsupport::Xvfb xvfb({1400, 900});
  if (!xvfb.running()) {
    std::fprintf(stderr, "window_idle_bench: no Xvfb\n");
    return 0;
  }
  double still = 0;
  {
    WindowHost quiet(xvfb.name(), true);
    if (!quiet.waitVisible(true)) {
      std::fprintf(stderr, "window_idle_bench: the window did not show\n%s\n", quiet.output().c_str());
      return 1;
    }
    std::this_thread::sleep_for(3s);
    still = quiet.cpuOver(10s);
  }
  WindowHost host(xvfb.name(), false);
  if (!host.waitVisible(true)) {
    std::fprintf(stderr, "window_idle_bench: the window did not show\n%s\n", host.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s);  // the launch cover and first frames
  const double shown = host.cpuOver(10s);
  double covered = -1;
  {
    Cover cover(xvfb.name());
    if (cover.shown()) {
      std::this_thread::sleep_for(1s);
      covered = host.cpuOver(10s);
    }
  }
  std::this_thread::sleep_for(1s);
  double pagesRss = -1;
  if (openEveryPage(host, xvfb.name())) pagesRss = bench::residentMiB(host.pid());
  if (!e2e_window::closeWindowNamed(xvfb.name(), "Tavrin") || !host.waitVisible(false)) {
    std::fprintf(stderr, "window_idle_bench: the window did not close\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const double hidden = host.cpuOver(10s);
  bench::figure("window_cpu_idle_glow_visible", shown, "%core");
  if (covered >= 0) bench::figure("window_cpu_idle_covered", covered, "%core");
  bench::figure("window_cpu_idle_all_hidden", hidden, "%core");
  if (pagesRss >= 0) bench::figure("window_rss_every_page", pagesRss, "MiB");
  bench::figure("window_cpu_idle_reduce_motion", still, "%core");
  return 0;
}
