// What the window costs while nothing happens: the host program on a private
// Xvfb, its window idle in each state an owner leaves it in. Home with the
// sidebar glow drifting; the sign-in screen (a host configured for an
// account and signed out); a sheet over the sidebar (a phone's Forget
// dialog); the pairing code screen; another client's window over the whole
// window; the window minimised (unmapped and marked iconic, as a window
// manager does); the window closed, so that no window of it shows; and, for
// comparison, Home under reduce motion, where nothing moves; and Home while
// the agent works through a phone's task, the HUD shown (the tests' fake
// runtime, told a step of the task every two seconds). The host's CPU time
// (user and system, from /proc) over ten seconds of each, as a share of one
// core, beside its goal and the machine's load average at the time (other
// work on the machine slows the rasteriser). Software GL draws the whole
// window for each frame.
// Also the host's memory once every page of the sidebar has been opened: its
// resident set, and what of it the host alone wrote (Private_Dirty) beside
// its proportional share (Pss), which leave out the library and driver
// pages the kernel may drop and share.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_account/configured_host.hpp"
#include "e2e_input/host_fixture.hpp"
#include "e2e_window/window_dump.hpp"
#include "host_child.hpp"
#include "side_by_side.hpp"
#include "protocol/message.hpp"
#include "support/agent/fake_agent_runtime.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/phone/test_phone.hpp"
#include "support/xvfb.hpp"
// Last: its macros clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "e2e_window/window_cover.hpp"

namespace {

using namespace std::chrono_literals;

class WindowHost : public e2e_input::HostFixture {
 public:
  enum class Account { none, signedOut };
  WindowHost(const std::string& display, bool reduceMotion, Account account = Account::none) {
    environment_.erase("MACTAVRIN_NO_WINDOW");
    environment_["DISPLAY"] = display;
    environment_["LIBGL_ALWAYS_SOFTWARE"] = "1";
    environment_["MACTAVRIN_REDUCE_MOTION"] = reduceMotion ? "1" : "0";
    environment_["MACTAVRIN_UI_DUMP"] = (root_ / "window.json").string();
    port_ = listenOnFreePort();
    if (account == Account::signedOut) {
      // A bundle whose settings name the fake backend, and no session kept.
      backend_ = std::make_unique<backend::FakeBackend>(root_ / "backend");
      const auto program = e2e_input::bundledProgram(
          root_ / "MacTavrin.app", {{"CFBundleName", "MacTavrin"},
                                    {"MacTavrinSupabaseHost", backend_->host()},
                                    {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}});
      environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = backend_->caFile().string();
      host_ = std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                     root_ / "host.log");
    } else {
      // A phone paired before, for the Phones page's row and its Forget sheet.
      phone_.name = "Ana's phone";
      trust(phone_);
      // The bundle as the build ships it, with the tests' agent runtime in
      // the agent's place, as an installed host has one: the build tree's
      // bundle has none, and its agent would fail and start again all
      // through the rows, each time spawning a process and changing what
      // Home's card says.
      const auto settings = testsupport::shippedBundleSettings(MACTAVRIN_PATH);
      const auto bundle = root_ / "MacTavrin.app";
      const auto program = e2e_input::bundledProgram(bundle, settings.is_object() ? settings : nlohmann::json::object());
      testsupport::installFakeAgentRuntime(bundle, root_ / "records", BRENNIX_PATH, FAKE_AGENT_SCRIPT, environment_);
      host_ = std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                     root_ / "host.log");
    }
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
  // The first tree within 20 s that holds an item of this name and role.
  std::optional<nlohmann::json> showing(const std::string& name, int role) const {
    return e2e_window::untilDump(root_ / "window.json",
                                 [&](const nlohmann::json& t) { return e2e_window::dumpItem(t, name, role) != nullptr; });
  }
  // Clicks the item of this name and role once the window shows it.
  bool click(const std::string& display, const std::string& name, int role) const {
    const auto t = showing(name, role);
    const auto* item = t ? e2e_window::dumpItem(*t, name, role) : nullptr;
    return item && e2e_window::clickItem(display, *item);
  }
  pid_t pid() const { return host_->pid(); }

  // Ana's phone connects and asks the agent for a task, which the fake
  // runtime takes up at once; true once the HUD shows it.
  bool startTask(const std::string& display) {
    const auto mac = macIdentity();
    if (!mac || !waitUntil([&] { return log().find("Agent ready in") != std::string::npos; })) return false;
    connected_ = connectWhenListening(port_, phone_);
    if (!connected_ || !connected_->authenticateSession(*mac).authenticated()) return false;
    if (!waitUntil([&] { return testsupport::fakeAgentHeardCount(records(), "agent.permissions") > 0; })) return false;
    const std::string line = nlohmann::json{{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}.dump();
    if (!connected_->sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(line.begin(), line.end())})))
      return false;
    return waitUntil([&] { return hudShown(display); });
  }
  // The runtime's next step of the task, on its control connection, as a
  // working agent reports one after another.
  void taskStep(int step) const {
    std::string device;
    for (const auto& heard : testsupport::fakeAgentHeard(records()))
      if (heard.value("type", "") == "task.create") device = heard.value("device_id", "");
    const char* apps[] = {"org.gnome.Nautilus", "org.gnome.TextEditor"};
    const nlohmann::json line = {{"type", "agent.activity"},
                                 {"task_id", "t1"},
                                 {"event", "acting"},
                                 {"device_id", device},
                                 {"activity", "working"},
                                 {"detail", "Step " + std::to_string(step) + " of tidying the downloads"},
                                 {"app", {{"bundle_id", apps[step % 2]}}}};
    std::ofstream(records() / "control-script", std::ios::app) << line.dump() << "\n";
  }
  // The host's CPU share of a core over `span`; the frames the window showed
  // a second over it (which, unlike CPU, does not depend on other load) go
  // to `framesPerSecond`, or below 0 where the dump does not count them.
  double cpuOver(std::chrono::seconds span, double& framesPerSecond) const {
    const auto framesBefore = frames();
    const double before = bench::cpuSeconds(host_->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = 100.0 * (bench::cpuSeconds(host_->pid()) - before) / wall;
    const auto framesAfter = frames();
    framesPerSecond = framesBefore && framesAfter ? double(*framesAfter - *framesBefore) / wall : -1;
    return cpu;
  }
  // The frames the main window has shown, from its dump (written twice a second).
  std::optional<long> frames() const {
    const auto t = tree();
    if (!t || !t->contains("frames")) return std::nullopt;
    return (*t)["frames"].get<long>();
  }

 private:
  std::filesystem::path records() const { return root_ / "records"; }
  template <typename Condition>
  static bool waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition())
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(100ms);
    return true;
  }
  // A mapped window of the host's hung from the top edge of the screen,
  // out of the window manager's hands: the HUD.
  static bool hudShown(const std::string& display) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
      for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        found = XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
                a.y == 0 && a.height < 200;
      }
    if (children) XFree(children);
    XCloseDisplay(x);
    return found;
  }

  std::unique_ptr<backend::FakeBackend> backend_;
  std::uint16_t port_ = 0;
  phone::TestPhone::Identity phone_;
  std::unique_ptr<phone::TestPhone> connected_;
};

// What a window manager does when the owner minimises a window: it unmaps
// the window and marks it iconic (and hidden, for the desktop's own
// protocol); restoring maps it again in the normal state.
class Minimised {
 public:
  Minimised(const std::string& display, const std::string& title) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !window_; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name) {
          if (title == name) window_ = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    if (!window_) return;
    setState(3, true);  // IconicState
    XUnmapWindow(display_, window_);
    XSync(display_, False);
  }
  ~Minimised() {
    if (!display_) return;
    if (window_) {
      setState(1, false);  // NormalState
      XMapRaised(display_, window_);
      XSync(display_, False);
    }
    XCloseDisplay(display_);
  }
  bool done() const { return display_ && window_; }

 private:
  void setState(long state, bool hidden) {
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    const long value[2] = {state, None};
    XChangeProperty(display_, window_, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), 2);
    const Atom netState = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom hiddenAtom = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(display_, window_, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hiddenAtom), hidden ? 1 : 0);
  }

  Display* display_;
  Window window_ = 0;
};

// One state's figure: a share of a core, or below 0 where the state could
// not be reached; and the machine's load as it was measured, since other
// work on the machine slows the rasteriser's threads.
struct Row {
  const char* figure;
  const char* state;
  double goal;
  double value = -1;
  double framesPerSecond = -1;
  std::string load{};
};

// The load averages over 1, 5 and 15 minutes, as uptime prints them.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "?";
  return one + ", " + five + ", " + fifteen;
}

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

// A program the build has only just written still has its pages waiting
// to be written back, and mapped by the host they count as pages the host
// wrote (its Private_Dirty, by the size of its code) until they are.
// Written back first, they count as the clean file pages they are.
void writeBack(const char* path) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  ::fsync(file);
  ::close(file);
}

}  // namespace

int main() {
  using Roles = e2e_window::AccessibleRoles;
  const auto began = std::chrono::steady_clock::now();
  writeBack(MACTAVRIN_PATH);
  testsupport::Xvfb xvfb({1400, 900});
  if (!xvfb.running()) {
    std::fprintf(stderr, "window_idle_bench: no Xvfb\n");
    return 0;
  }
  std::vector<Row> rows = {
      {"window_cpu_idle_glow_visible", "Home, glow drifting", 10},
      {"window_cpu_idle_sign_in", "sign-in screen", 10},
      {"window_cpu_idle_pairing_code", "pairing code screen", 2},
      {"window_cpu_idle_sheet", "a sheet over the sidebar (Forget)", 2},
      {"window_cpu_idle_covered", "another window over the whole window", 0.5},
      {"window_cpu_idle_minimised", "minimised", 0.5},
      {"window_cpu_idle_all_hidden", "every window closed", 0.5},
      {"window_cpu_idle_reduce_motion", "Home under reduce motion (nothing moves)", 0.3},
      {"window_cpu_task_running", "a task running: Home and the HUD", 15},
  };
  constexpr auto measured = std::chrono::seconds(10);
  auto find = [&](const char* figure) -> Row& {
    for (auto& r : rows)
      if (std::string(r.figure) == figure) return r;
    return rows.front();
  };
  // Measures `figure`'s row on `host` over the measured span.
  auto measure = [&](const char* figure, const WindowHost& host) {
    auto& r = find(figure);
    r.value = host.cpuOver(measured, r.framesPerSecond);
    r.load = loadAverage();
  };
  {
    WindowHost quiet(xvfb.name(), true);
    if (!quiet.waitVisible(true)) {
      std::fprintf(stderr, "window_idle_bench: the window did not show\n%s\n", quiet.output().c_str());
      return 1;
    }
    std::this_thread::sleep_for(3s);
    measure("window_cpu_idle_reduce_motion", quiet);
  }
  {
    WindowHost signedOut(xvfb.name(), false, WindowHost::Account::signedOut);
    if (signedOut.showing("Continue with email", Roles::buttonRole)) {
      std::this_thread::sleep_for(3s);
      measure("window_cpu_idle_sign_in", signedOut);
    } else {
      std::fprintf(stderr, "window_idle_bench: no sign-in screen\n%s\n", signedOut.output().c_str());
    }
  }
  {
    WindowHost working(xvfb.name(), false);
    if (working.waitVisible(true) && working.startTask(xvfb.name())) {
      std::this_thread::sleep_for(2s);  // the HUD's arrival
      std::atomic<bool> measuring{true};
      std::thread steps([&] {
        for (int step = 1; measuring; ++step) {
          working.taskStep(step);
          for (int i = 0; i < 20 && measuring; ++i) std::this_thread::sleep_for(100ms);
        }
      });
      measure("window_cpu_task_running", working);
      measuring = false;
      steps.join();
    } else {
      std::fprintf(stderr, "window_idle_bench: no task running\n%s\n", working.output().c_str());
    }
  }
  double pagesRss = -1, closedRss = -1;
  std::string pagesLoad = "?";
  bench::PrivateMemory pagesPrivate;
  std::vector<std::pair<std::string, double>> pagesParts;
  {
    WindowHost host(xvfb.name(), false);
    if (!host.waitVisible(true)) {
      std::fprintf(stderr, "window_idle_bench: the window did not show\n%s\n", host.output().c_str());
      return 1;
    }
    std::this_thread::sleep_for(3s);  // the launch cover and first frames
    measure("window_cpu_idle_glow_visible", host);
    {
      e2e_window::Cover cover(xvfb.name());
      if (cover.shown()) {
        std::this_thread::sleep_for(1s);
        measure("window_cpu_idle_covered", host);
      }
    }
    std::this_thread::sleep_for(1s);
    // Each layer fades in and out; it is measured once it stands still.
    if (host.click(xvfb.name(), "Phones", Roles::pageTabRole) &&
        host.click(xvfb.name(), "Forget Ana's phone", Roles::buttonRole) &&
        host.showing("Forget phone", Roles::buttonRole)) {
      std::this_thread::sleep_for(1500ms);
      measure("window_cpu_idle_sheet", host);
      host.click(xvfb.name(), "Cancel", Roles::buttonRole);
    } else {
      std::fprintf(stderr, "window_idle_bench: no Forget sheet\n");
    }
    std::this_thread::sleep_for(1s);
    if (host.click(xvfb.name(), "Pair another phone", Roles::buttonRole) &&
        host.showing("Pairing QR code", Roles::graphicRole)) {
      std::this_thread::sleep_for(1500ms);
      measure("window_cpu_idle_pairing_code", host);
      host.click(xvfb.name(), "Cancel", Roles::buttonRole);
    } else {
      std::fprintf(stderr, "window_idle_bench: no pairing code screen\n");
    }
    std::this_thread::sleep_for(1s);
    if (openEveryPage(host, xvfb.name())) {
      pagesRss = bench::residentMiB(host.pid());
      pagesPrivate = bench::privateMemory(host.pid());
      pagesParts = bench::residentParts(host.pid());
      pagesLoad = loadAverage();
    }
    std::this_thread::sleep_for(1s);
    if (e2e_window::closeWindowNamed(xvfb.name(), "Tavrin") && host.waitVisible(false)) {
      std::this_thread::sleep_for(1s);
      measure("window_cpu_idle_all_hidden", host);
      closedRss = bench::residentMiB(host.pid());
    } else {
      std::fprintf(stderr, "window_idle_bench: the window did not close\n");
    }
  }
  // Once the bench, standing in for a window manager, has minimised and
  // restored the window, Qt no longer hides it on a close request: minimised
  // is measured last, on a host of its own.
  {
    WindowHost again(xvfb.name(), false);
    if (again.waitVisible(true)) {
      std::this_thread::sleep_for(3s);
      Minimised minimised(xvfb.name(), "Tavrin");
      if (minimised.done()) {
        std::this_thread::sleep_for(1s);
        measure("window_cpu_idle_minimised", again);
      }
    }
  }

  for (const auto& r : rows) {
    if (r.value >= 0) bench::figure(r.figure, r.value, "%core");
    if (r.framesPerSecond >= 0)
      bench::figure(std::string(r.figure) + "_frames", r.framesPerSecond, "frames/s");
  }
  if (pagesRss >= 0) bench::figure("window_rss_every_page", pagesRss, "MiB");
  if (closedRss >= 0) bench::figure("window_rss_closed", closedRss, "MiB");
  if (pagesPrivate.privateDirty >= 0) bench::figure("window_private_every_page", pagesPrivate.privateDirty, "MiB");
  if (pagesPrivate.proportional >= 0) bench::figure("window_pss_every_page", pagesPrivate.proportional, "MiB");
  std::printf("\n| host CPU, window idle (Xvfb, software GL) | %% of a core | frames/s | goal | load average then |\n"
              "|---|---|---|---|---|\n");
  for (const auto& r : rows) {
    if (r.value >= 0)
      std::printf("| %s | %.2f | %.1f | <= %g | %s |\n", r.state, r.value, r.framesPerSecond, r.goal, r.load.c_str());
    else std::printf("| %s | not reached | | <= %g | |\n", r.state, r.goal);
  }
  std::printf("\n| windowed host's memory | MiB | goal | load average then |\n|---|---|---|---|\n");
  if (pagesRss >= 0) std::printf("| RSS after opening every page | %.0f | <= 120 | %s |\n", pagesRss, pagesLoad.c_str());
  if (closedRss >= 0) std::printf("| RSS once the window closed | %.0f | - | |\n", closedRss);
  if (pagesPrivate.privateDirty >= 0)
    std::printf("| private memory after opening every page (Private_Dirty) | %.0f | <= 100 | %s |\n",
                pagesPrivate.privateDirty, pagesLoad.c_str());
  if (pagesPrivate.proportional >= 0)
    std::printf("| proportional share after opening every page (Pss) | %.0f | - | %s |\n", pagesPrivate.proportional,
                pagesLoad.c_str());
  if (!pagesParts.empty()) {
    std::printf("\n| where the RSS after opening every page lies | MiB |\n|---|---|\n");
    for (const auto& [part, size] : pagesParts)
      if (size >= 0.5) std::printf("| %s | %.1f |\n", part.c_str(), size);
  }
  std::printf("\nThe run took %.0f s.\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  return 0;
}
