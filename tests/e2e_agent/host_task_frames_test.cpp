// The windowed host with its agent and a phone: a task that starts and then
// stays as it is shows the HUD without waiting for another change, and
// without taking the focus from the window someone is typing into; a
// phone's takeover of a running task, once the agent has paused, puts a red
// frame round each screen (monitors side by side, or X screens of one
// display), and its end takes them away; without a compositing manager the
// desktop shows round the HUD's outline.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "agent/agent_device_authorizations.hpp"
#include "e2e_input/host_fixture.hpp"
#include "e2e_window/window_dump.hpp"
#include "support/agent/fake_agent_runtime.hpp"
#include "support/child_process.hpp"
#include "support/phone/test_phone.hpp"
#include "support/wait_for.hpp"
#include "support/xvfb.hpp"

// libpng's simple API needs size_t and FILE declared first.
#include <cstdio>
#include <png.h>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A window of the host may go between the list and the question about it:
// that is no error of the test.
::Display* openDisplay(const std::string& display) {
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(display.c_str());
}

struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placed&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
  }
};

// Mapped override-redirect windows, where they are on the desktop.
std::vector<Placed> overlays(const std::string& display) {
  std::vector<Placed> found;
  ::Display* x = openDisplay(display);
  if (!x) return found;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect)
        found.push_back({a.x, a.y, a.width, a.height});
    }
  if (children) XFree(children);
  XCloseDisplay(x);
  return found;
}

// Mapped override-redirect windows of the given size at y 0 (any width
// for 0).
int overlays(const std::string& display, int width, int height) {
  int found = 0;
  for (const auto& o : overlays(display))
    if (o.y == 0 && (width == 0 || o.width == width) && o.height == height) ++found;
  return found;
}

// Whether the HUD's row is drawn: light pixels of its words in the band
// under the top edge, centred on `centre`.
int hudRowLight(const std::string& display, int centre) {
  ::Display* x = openDisplay(display);
  if (!x) return 0;
  XImage* image = XGetImage(x, DefaultRootWindow(x), centre - 150, 24, 300, 40, AllPlanes, ZPixmap);
  int light = 0;
  if (image) {
    for (int py = 0; py < 40; ++py)
      for (int px = 0; px < 300; ++px) {
        const unsigned long pixel = XGetPixel(image, px, py);
        if (((pixel >> 16) & 0xff) > 150 && ((pixel >> 8) & 0xff) > 150 && (pixel & 0xff) > 150) ++light;
      }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return light;
}

// Asks the host's main window to close, as a window manager's close button
// does; the host keeps running without it. False when none is mapped.
bool closeMainWindow(const std::string& display) {
  ::Display* x = openDisplay(display);
  if (!x) return false;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  bool closed = false;
  const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False), remove = XInternAtom(x, "WM_DELETE_WINDOW", False);
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable || a.override_redirect ||
          a.width < 400)
        continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = long(remove);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(x, children[i], False, NoEventMask, &event);
      closed = true;
    }
  if (children) XFree(children);
  XSync(x, False);
  XCloseDisplay(x);
  return closed;
}

// Mapped windows that are not overlays.
int mainWindows(const std::string& display) {
  ::Display* x = openDisplay(display);
  if (!x) return 0;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && !a.override_redirect &&
          a.width >= 400)
        ++found;
    }
  if (children) XFree(children);
  XCloseDisplay(x);
  return found;
}

// A small ordinary window of another program, with the keyboard focus,
// collecting what is typed into it.
class TypingWindow {
 public:
  explicit TypingWindow(const std::string& display) : x_(openDisplay(display)) {
    if (!x_) return;
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | StructureNotifyMask;
    attributes.background_pixel = BlackPixel(x_, DefaultScreen(x_));
    window_ = XCreateWindow(x_, DefaultRootWindow(x_), 100, 300, 300, 200, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWEventMask | CWBackPixel, &attributes);
    XMapRaised(x_, window_);
    XEvent event;
    do XNextEvent(x_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
    XSync(x_, False);
  }
  ~TypingWindow() {
    if (x_) XCloseDisplay(x_);
  }
  TypingWindow(const TypingWindow&) = delete;
  TypingWindow& operator=(const TypingWindow&) = delete;
  bool ok() const { return x_ != nullptr; }

  bool focused() {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(x_, &w, &revert);
    return w == window_;
  }
  // Types one letter through XTest, as a keyboard would, and reads what the
  // window received so far.
  void type(char letter) {
    const std::string name = letter == ' ' ? "space" : std::string(1, letter);
    const KeyCode code = XKeysymToKeycode(x_, XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(x_, code, True, 0);
    XTestFakeKeyEvent(x_, code, False, 0);
    XSync(x_, False);
    read();
  }
  const std::string& received() {
    XSync(x_, False);
    read();
    return received_;
  }

 private:
  void read() {
    while (XPending(x_) > 0) {
      XEvent event;
      XNextEvent(x_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type != KeyPress || event.xkey.window != window_) continue;
      char text[8];
      KeySym sym = NoSymbol;
      const int n = XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
      if (n > 0) received_.append(text, std::size_t(n));
    }
  }
  ::Display* x_ = nullptr;
  ::Window window_ = 0;
  std::string received_;
};

// Red of the frame's stroke at each of `points`.
std::vector<bool> redAt(const std::string& display, const std::vector<std::pair<int, int>>& points) {
  std::vector<bool> red;
  for (const auto& p : e2e_window::screenPixels(display, points))
    red.push_back(p.red > 180 && p.green < 90 && p.blue < 90);
  return red;
}

class HostTaskFrames : public e2e_input::HostFixture {
 protected:
  HostTaskFrames() {
    bundle = root_ / "MacTavrin.app";
    helper = bundle / "Contents/Helpers/MacTavrin Agent.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(helper / "Contents/MacOS");
    fs::create_directories(helper / "Contents/Resources/python/bin");
    fs::create_directories(root_ / "records");
    fs::copy_file(MACTAVRIN_PATH, bundle / "Contents/MacOS/mactavrin");
    fs::copy_file(HOST_INFO_PATH, bundle / "Contents/Info.json");
    fs::copy_file(BRENNIX_PATH, helper / "Contents/MacOS/Brennix");
    fs::copy_file(FAKE_AGENT_SCRIPT, helper / "Contents/Resources/python/bin/python3.12");
    environment_["FAKE_AGENT_DIR"] = (root_ / "records").string();
    environment_["FAKE_AGENT_MODE"] = "serve";
    environment_.erase("MACTAVRIN_NO_WINDOW");
    environment_["LIBGL_ALWAYS_SOFTWARE"] = "1";
    environment_["ASAN_OPTIONS"] = e2e_input::withSanitizerOption(environment_["ASAN_OPTIONS"], "detect_leaks=0");
  }
  // The host goes before its display.
  void TearDown() override {
    if (phone) phone->close();
    phone.reset();
    if (host_) {
      host_->signal(SIGTERM);
      EXPECT_TRUE(host_->wait(10s)) << log();
      host_.reset();
    }
  }

  // The windowed host on its own Xvfb of `screen` with its agent, and Ada's
  // phone authenticated to it once the agent hears the host's control
  // connection.
  void start(const testsupport::XvfbScreen& screen) {
    xvfb = std::make_unique<testsupport::Xvfb>(screen);
    ASSERT_TRUE(xvfb->running());
    display = xvfb->name();
    environment_["DISPLAY"] = display;
    const auto mac = macIdentity();
    ASSERT_TRUE(mac);
    ada.name = "Ada's phone";
    ASSERT_TRUE(trust(ada));
    const auto port = listenOnFreePort();
    host_ = std::make_unique<e2e_input::HostChild>(
        std::vector<std::string>{(bundle / "Contents/MacOS/mactavrin").string()}, environment_, root_ / "host.log");
    ASSERT_TRUE(testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 20s))
        << log();
    phone = connectWhenListening(port, ada);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->authenticateSession(*mac).authenticated()) << log();
    ASSERT_TRUE(testsupport::waitFor([&] { return controlConnected(); }, 10s)) << log();
  }
  // With its window closed the host has nothing else to draw.
  void closeTheWindow() {
    ASSERT_TRUE(testsupport::waitFor([&] { return mainWindows(display) == 1; }, 10s));
    ASSERT_TRUE(closeMainWindow(display));
    ASSERT_TRUE(testsupport::waitFor([&] { return mainWindows(display) == 0; }, 10s));
  }
  // A line of the phone for the agent.
  bool send(const nlohmann::json& line) {
    const auto text = line.dump();
    return phone->sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(text.begin(), text.end())}));
  }
  // Ada's phone takes the task over and the agent pauses. A runtime pauses
  // only once it has the phone's takeover, and so only after the task it
  // announced: the fake runtime's pause waits for the same.
  void takeOver(const std::string& task) {
    const auto heard = testsupport::fakeAgentHeardCount(root_ / "records", "takeover.start");
    ASSERT_TRUE(send({{"type", "takeover.start"}}));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return testsupport::fakeAgentHeardCount(root_ / "records", "takeover.start") > heard; }, 20s))
        << log();
    script({{"type", "agent.activity"},
            {"task_id", task},
            {"event", "paused"},
            {"device_id", agent::agentDeviceID(ada.key.publicKeyRaw())}});
  }
  // A line the fake agent sends on its control connection next.
  void script(const nlohmann::json& line) {
    std::ofstream out(root_ / "records" / "control-script", std::ios::app);
    out << line.dump() << "\n";
  }
  // The fake runtime has heard the host's control connection: from now on
  // it announces a phone's task there.
  bool controlConnected() const { return testsupport::fakeAgentHeardCount(root_ / "records", "agent.permissions") > 0; }
  fs::path bundle, helper;
  std::unique_ptr<testsupport::Xvfb> xvfb;
  std::string display;
  phone::TestPhone::Identity ada;
  std::unique_ptr<phone::TestPhone> phone;
};

TEST_F(HostTaskFrames, ATaskThatStartsAndStaysShowsTheHUDAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start({1280, 720}));
  ASSERT_NO_FATAL_FAILURE(closeTheWindow());
  // The fake agent answers with "received" and "acting", then nothing more.
  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  // Shown once the state has lasted its 0.6 s, with no further change to
  // wait for: a HUD that waited for one would never show.
  EXPECT_TRUE(
      testsupport::waitFor([&] { return overlays(display, 0, 104) == 1 && hudRowLight(display, 640) > 20; }, 10s))
      << "HUD windows " << overlays(display, 0, 104) << ", light pixels " << hudRowLight(display, 640) << "\n"
      << log();
}

// Two monitors side by side, of different sizes and not top-aligned, as
// the desktop's RandR monitors; the first is the primary one.
constexpr Placed primaryMonitor{0, 0, 1280, 720}, secondMonitor{1280, 60, 1024, 600};
testsupport::XvfbScreen twoMonitors() {
  return {2304, 720,
          {{primaryMonitor.x, primaryMonitor.y, primaryMonitor.width, primaryMonitor.height},
           {secondMonitor.x, secondMonitor.y, secondMonitor.width, secondMonitor.height}}};
}

// On each monitor's left, right, top (clear of the HUD in its middle) and
// bottom edge, and in its middle.
std::vector<std::pair<int, int>> edgesAndMiddle(const Placed& m) {
  return {{m.x, m.y + m.height / 2},
          {m.x + m.width - 1, m.y + m.height / 2},
          {m.x + m.width / 4, m.y + 1},
          {m.x + m.width / 2, m.y + m.height - 2},
          {m.x + m.width / 2, m.y + m.height / 2}};
}

TEST_F(HostTaskFrames, ATakeoverBringsARedFrameOnEachScreenAndItsEndTakesThemAway) {
  ASSERT_NO_FATAL_FAILURE(start(twoMonitors()));
  ASSERT_NO_FATAL_FAILURE(closeTheWindow());
  auto framed = [&](const Placed& m) {
    const auto all = overlays(display);
    return std::count(all.begin(), all.end(), m);
  };
  const std::vector<bool> edgesRed{true, true, true, true, false}, noRed(5, false);

  // Input from a phone without a task brings no frame.
  ASSERT_TRUE(send({{"type", "takeover.start"}}));
  ASSERT_TRUE(send({{"type", "takeover.end"}}));
  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  // The task runs without a frame.
  EXPECT_FALSE(
      testsupport::waitFor([&] { return framed(primaryMonitor) + framed(secondMonitor) > 0; }, 2s));
  EXPECT_EQ(redAt(display, edgesAndMiddle(secondMonitor)), noRed);

  ASSERT_NO_FATAL_FAILURE(takeOver("t1"));
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return framed(primaryMonitor) == 1 && framed(secondMonitor) == 1 &&
               redAt(display, edgesAndMiddle(primaryMonitor)) == edgesRed &&
               redAt(display, edgesAndMiddle(secondMonitor)) == edgesRed;
      },
      15s))
      << "frames " << framed(primaryMonitor) << " and " << framed(secondMonitor) << ", red "
      << ::testing::PrintToString(redAt(display, edgesAndMiddle(primaryMonitor))) << " and "
      << ::testing::PrintToString(redAt(display, edgesAndMiddle(secondMonitor))) << "\n"
      << log();

  // The second monitor goes: so does its frame. It comes back elsewhere
  // and larger: a frame comes with it there. (Each change waits for the
  // last: Qt announces no change to a monitor it finds edited in place.)
  ASSERT_EQ(testsupport::run({"xrandr", "-display", display, "--delmonitor", "M1"}), 0);
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return framed(primaryMonitor) == 1 && framed(secondMonitor) == 0 &&
               redAt(display, edgesAndMiddle(secondMonitor)) == noRed;
      },
      15s))
      << "overlays " << ::testing::PrintToString(overlays(display)) << "\n"
      << log();
  constexpr Placed moved{1280, 0, 1024, 720};
  ASSERT_EQ(testsupport::run({"xrandr", "-display", display, "--setmonitor", "M1", "1024/271x720/190+1280+0", "none"}),
            0);
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return framed(primaryMonitor) == 1 && framed(moved) == 1 && redAt(display, edgesAndMiddle(moved)) == edgesRed;
      },
      15s))
      << "overlays " << ::testing::PrintToString(overlays(display)) << ", red "
      << ::testing::PrintToString(redAt(display, edgesAndMiddle(moved))) << "\n"
      << log();

  ASSERT_TRUE(send({{"type", "takeover.end"}}));
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return framed(primaryMonitor) + framed(moved) == 0 && redAt(display, edgesAndMiddle(primaryMonitor)) == noRed &&
               redAt(display, edgesAndMiddle(moved)) == noRed;
      },
      15s))
      << log();
}

// A display of two X screens, each its own root at the origin, as some
// desktops with two monitors have it.
TEST_F(HostTaskFrames, OnADisplayOfTwoXScreensEachScreenHasItsFrame) {
  ASSERT_NO_FATAL_FAILURE(start({1280, 720, {}, 2}));
  ASSERT_NO_FATAL_FAILURE(closeTheWindow());
  const std::string first = display + ".0", second = display + ".1";
  constexpr Placed whole{0, 0, 1280, 720};
  const std::vector<bool> edgesRed{true, true, true, true, false}, noRed(5, false);
  auto frames = [&](const std::string& screen) { return overlays(screen, 1280, 720); };

  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  ASSERT_NO_FATAL_FAILURE(takeOver("t1"));
  // A frame window for each screen: the first frames of a second screen take
  // longest in a sanitizer build on a busy machine.
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return frames(first) == 1 && frames(second) == 1 && redAt(first, edgesAndMiddle(whole)) == edgesRed &&
               redAt(second, edgesAndMiddle(whole)) == edgesRed;
      },
      30s))
      << "frames " << frames(first) << " and " << frames(second) << "\n"
      << log();

  ASSERT_TRUE(send({{"type", "takeover.end"}}));
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return frames(first) + frames(second) == 0 && redAt(first, edgesAndMiddle(whole)) == noRed &&
               redAt(second, edgesAndMiddle(whole)) == noRed;
      },
      15s))
      << log();
}

TEST_F(HostTaskFrames, TheHUDOfARunningTaskLeavesTheFocusWithTheWindowBeingTypedInto) {
  ASSERT_NO_FATAL_FAILURE(start(twoMonitors()));
  ASSERT_NO_FATAL_FAILURE(closeTheWindow());
  TypingWindow typing(display);
  ASSERT_TRUE(typing.ok());
  ASSERT_TRUE(typing.focused());
  // Hanging from the top of the primary screen, and nowhere else.
  auto hudShown = [&] {
    int huds = 0, centred = 0;
    for (const auto& o : overlays(display))
      if (o.height == 104) {
        ++huds;
        if (o.y == 0 && std::abs(o.x + o.width / 2 - primaryMonitor.width / 2) <= 1) ++centred;
      }
    return huds == 1 && centred == 1 && hudRowLight(display, primaryMonitor.width / 2) > 20;
  };

  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  // Typing goes on while the HUD comes...
  const std::string words = "the quick brown fox jumps over the lazy dog";
  std::string typed;
  bool lostFocus = false;
  for (int i = 0; !hudShown() && i < 400; ++i) {
    const char letter = words[typed.size() % words.size()];
    typing.type(letter);
    typed.push_back(letter);
    lostFocus = lostFocus || !typing.focused();
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(hudShown()) << log();
  // ...and for a second after.
  for (char letter : std::string(" and on and on and on and on and on")) {
    typing.type(letter);
    typed.push_back(letter);
    lostFocus = lostFocus || !typing.focused();
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_FALSE(lostFocus) << "the HUD took the focus";
  EXPECT_TRUE(typing.focused());
  EXPECT_TRUE(testsupport::waitFor([&] { return typing.received() == typed; }, 2s))
      << "typed \"" << typed << "\", received \"" << typing.received() << "\"";
  EXPECT_TRUE(hudShown()) << "the HUD went with the typing";
}

}  // namespace

// Whether the host told the fake runtime to stop its task.
bool agentToldToStop(const fs::path& records) { return testsupport::fakeAgentHeardCount(records, "agent.stop") > 0; }

// Control-"." typed into the main window, after a click on an empty place
// of its sidebar gives it the keyboard as a person's click would.
bool typeStopTask(const std::string& display) {
  ::Display* x = openDisplay(display);
  if (!x) return false;
  XTestFakeMotionEvent(x, -1, 120, 420, 0);
  XTestFakeButtonEvent(x, 1, True, 10);
  XTestFakeButtonEvent(x, 1, False, 10);
  const KeyCode control = XKeysymToKeycode(x, XStringToKeysym("Control_L"));
  const KeyCode period = XKeysymToKeycode(x, XStringToKeysym("period"));
  XTestFakeKeyEvent(x, control, True, 30);
  XTestFakeKeyEvent(x, period, True, 10);
  XTestFakeKeyEvent(x, period, False, 10);
  XTestFakeKeyEvent(x, control, False, 10);
  XSync(x, False);
  XCloseDisplay(x);
  return control != 0 && period != 0;
}

TEST_F(HostTaskFrames, StopTaskInTheWindowStopsTheRunningTask) {
  ASSERT_NO_FATAL_FAILURE(start({1280, 720}));
  ASSERT_TRUE(testsupport::waitFor([&] { return mainWindows(display) == 1; }, 10s));
  // No task yet: the command does nothing.
  ASSERT_TRUE(typeStopTask(display));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(agentToldToStop(root_ / "records"));

  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  ASSERT_TRUE(testsupport::waitFor([&] { return overlays(display, 0, 104) == 1; }, 10s)) << log();
  // While the task works the command reaches the runtime, which cancels it,
  // and the HUD goes.
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        if (!typeStopTask(display)) return false;
        return testsupport::waitFor([&] { return agentToldToStop(root_ / "records"); }, 1s);
      },
      10s))
      << log();
  EXPECT_TRUE(testsupport::waitFor([&] { return overlays(display, 0, 104) == 0; }, 15s)) << log();
}

// Writes a solid green PNG of `side` pixels to `file`.
bool writeGreenPNG(const fs::path& file, std::uint32_t side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(std::size_t(side) * side * 3, 0);
  for (std::size_t i = 1; i < pixels.size(); i += 3) pixels[i] = 255;
  return png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// Strongly green pixels in the HUD's row band, centred on `centre`.
int hudRowGreen(const std::string& display, int centre) {
  ::Display* x = openDisplay(display);
  if (!x) return 0;
  XImage* image = XGetImage(x, DefaultRootWindow(x), centre - 250, 20, 500, 50, AllPlanes, ZPixmap);
  int green = 0;
  if (image) {
    for (int py = 0; py < 50; ++py)
      for (int px = 0; px < 500; ++px) {
        const unsigned long pixel = XGetPixel(image, px, py);
        if (((pixel >> 16) & 0xff) < 60 && ((pixel >> 8) & 0xff) > 200 && (pixel & 0xff) < 60) ++green;
      }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return green;
}

// The runtime works in an application whose desktop entry names its icon:
// the HUD's row draws that icon after its words.
TEST_F(HostTaskFrames, TheHUDRowShowsTheIconOfTheApplicationTheTaskWorksIn) {
  const auto applications = root_ / "data" / "applications";
  fs::create_directories(applications);
  const auto icon = root_ / "data" / "nautilus-green.png";
  ASSERT_TRUE(writeGreenPNG(icon, 96));
  std::ofstream(applications / "org.gnome.Nautilus.desktop")
      << "[Desktop Entry]\nType=Application\nName=Files\nExec=nautilus\nIcon=" << icon.string() << "\n";
  ASSERT_NO_FATAL_FAILURE(start({1280, 720}));
  ASSERT_NO_FATAL_FAILURE(closeTheWindow());
  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  ASSERT_TRUE(testsupport::waitFor([&] { return overlays(display, 0, 104) == 1 && hudRowLight(display, 640) > 20; }, 10s))
      << log();
  // About the 20 × 20 square of the icon, scaled from the entry's picture.
  EXPECT_TRUE(testsupport::waitFor([&] { return hudRowGreen(display, 640) > 200; }, 5s))
      << "green pixels " << hudRowGreen(display, 640) << "\n" << log();
}

// The desktop behind the host's windows, painted one colour of its own.
void paintDesktop(const std::string& display, unsigned long rgb) {
  ::Display* x = openDisplay(display);
  ASSERT_TRUE(x);
  XSetWindowBackground(x, DefaultRootWindow(x), rgb);
  XClearWindow(x, DefaultRootWindow(x));
  XSync(x, False);
  XCloseDisplay(x);
}

// The tests' X server runs no compositing manager, as many X11 sessions do:
// there the HUD's see-through pixels would show black, so it is cut to its
// outline and the desktop shows round the body, below it and at its
// rounded corners.
TEST_F(HostTaskFrames, WithoutACompositorTheDesktopShowsRoundTheHUD) {
  ASSERT_NO_FATAL_FAILURE(start({1280, 720}));
  ASSERT_NO_FATAL_FAILURE(closeTheWindow());
  constexpr unsigned long desktop = 0x3a7a50;
  ASSERT_NO_FATAL_FAILURE(paintDesktop(display, desktop));
  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  ASSERT_TRUE(testsupport::waitFor([&] { return overlays(display, 0, 104) == 1 && hudRowLight(display, 640) > 20; }, 10s))
      << log();
  Placed hud;
  for (const auto& o : overlays(display))
    if (o.y == 0 && o.height == 104) hud = o;
  // The body, 56 high, is centred in the window and at least 230 wide; the
  // window is 88 wider than the body, for the ears and the glow.
  const int bodyLeft = hud.x + 44, bodyRight = hud.x + hud.width - 44;
  struct Point {
    const char* where;
    int x, y;
    bool desktop;
  };
  const Point points[] = {
      {"the window's top left corner, beyond the ear", hud.x + 2, 2, true},
      {"the window's top right corner, beyond the ear", hud.x + hud.width - 3, 2, true},
      {"under the body, where the glow would be", hud.x + hud.width / 2, 80, true},
      {"the window's bottom left corner", hud.x + 2, 101, true},
      {"outside the body's rounded bottom left corner", bodyLeft + 1, 54, true},
      {"outside the body's rounded bottom right corner", bodyRight - 2, 54, true},
      {"the body left of the words", bodyLeft + 6, 10, false},
      {"the left ear at the top edge", bodyLeft - 4, 0, false},
  };
  std::vector<std::pair<int, int>> at;
  for (const auto& p : points) at.emplace_back(p.x, p.y);
  // The shape follows the body once it is laid out.
  std::vector<e2e_window::Rgb> seen;
  const auto matches = [&] {
    seen = e2e_window::screenPixels(display, at);
    if (seen.size() != std::size(points)) return false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const bool isDesktop = seen[i].red == 0x3a && seen[i].green == 0x7a && seen[i].blue == 0x50;
      const bool dark = seen[i].red < 40 && seen[i].green < 40 && seen[i].blue < 40;
      if (points[i].desktop ? !isDesktop : !dark) return false;
    }
    return true;
  };
  EXPECT_TRUE(testsupport::waitFor(matches, 10s)) << [&] {
    std::ostringstream out;
    out << "HUD " << hud << "\n";
    for (std::size_t i = 0; i < seen.size() && i < std::size(points); ++i)
      out << points[i].where << ": " << seen[i].red << "," << seen[i].green << "," << seen[i].blue
          << (points[i].desktop ? " (the desktop wanted)" : " (the body wanted)") << "\n";
    return out.str() + log();
  }();
}
