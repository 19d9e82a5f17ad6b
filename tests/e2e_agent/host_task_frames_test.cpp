// The windowed host with its agent and a phone: a task that starts and then
// stays as it is shows the HUD without waiting for another change; a phone's
// takeover of a running task, once the agent has paused, puts the red frame
// round the screen, and its end takes it away.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "agent/agent_device_authorizations.hpp"
#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "support/wait_for.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A window of the host may go between the list and the question about it:
// that is no error of the test.
::Display* openDisplay(const std::string& display) {
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(display.c_str());
}

// Mapped override-redirect windows of the given size at y 0 (any width
// for 0).
int overlays(const std::string& display, int width, int height) {
  ::Display* x = openDisplay(display);
  if (!x) return 0;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect && a.y == 0 &&
          (width == 0 || a.width == width) && a.height == height)
        ++found;

    }
  if (children) XFree(children);
  XCloseDisplay(x);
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
    environment_["ASAN_OPTIONS"] = "detect_leaks=0";
  }
  // The fake runtime has heard the host's control connection: from now on
  // it announces a phone's task there.
  bool controlConnected() const {
    for (const auto& entry : fs::directory_iterator(root_ / "records")) {
      if (entry.path().filename().string().rfind("socket-", 0) != 0) continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("agent.permissions") != std::string::npos) return true;
    }
    return false;
  }
  fs::path bundle, helper;
};

TEST_F(HostTaskFrames, ATaskThatStartsAndStaysShowsTheHUDAtOnce) {
  testsupport::Xvfb xvfb({1280, 720});
  ASSERT_TRUE(xvfb.running());
  environment_["DISPLAY"] = xvfb.name();
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity ada;
  ada.name = "Ada's phone";
  ASSERT_TRUE(trust(ada));
  const auto port = listenOnFreePort();
  host_ = std::make_unique<e2e_input::HostChild>(
      std::vector<std::string>{(bundle / "Contents/MacOS/mactavrin").string()}, environment_, root_ / "host.log");
  ASSERT_TRUE(testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 20s)) << log();
  auto phone = connectWhenListening(port, ada);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->authenticateSession(*mac).authenticated()) << log();
  ASSERT_TRUE(testsupport::waitFor([&] { return controlConnected(); }, 10s)) << log();
  // With its window closed the host has nothing else to draw.
  ASSERT_TRUE(testsupport::waitFor([&] { return mainWindows(xvfb.name()) == 1; }, 10s));
  ASSERT_TRUE(closeMainWindow(xvfb.name()));
  ASSERT_TRUE(testsupport::waitFor([&] { return mainWindows(xvfb.name()) == 0; }, 10s));
  // The fake agent answers with "received" and "acting", then nothing more.
  const auto text = nlohmann::json{{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}.dump();
  ASSERT_TRUE(phone->sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(text.begin(), text.end())})));
  const auto sent = std::chrono::steady_clock::now();
  // Shown once the state has lasted its 0.6 s, with no further change.
  EXPECT_TRUE(
      testsupport::waitFor([&] { return overlays(xvfb.name(), 0, 104) == 1 && hudRowLight(xvfb.name(), 640) > 20; }, 10s))
      << "HUD windows " << overlays(xvfb.name(), 0, 104) << ", light pixels " << hudRowLight(xvfb.name(), 640) << "\n"
      << log();
  // The phone's line reaches the agent and comes back, the state lasts its
  // 0.6 s and the next quarter-second tick shows it.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 2500ms) << "the HUD waited for a change";

  phone->close();
  phone.reset();
  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(10s)) << log();
  host_.reset();
}

TEST_F(HostTaskFrames, ATakeoverBringsTheRedFrameAndItsEndTakesItAway) {
  testsupport::Xvfb xvfb({1280, 720});
  ASSERT_TRUE(xvfb.running());
  environment_["DISPLAY"] = xvfb.name();
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity ada;
  ada.name = "Ada's phone";
  ASSERT_TRUE(trust(ada));
  const auto port = listenOnFreePort();
  host_ = std::make_unique<e2e_input::HostChild>(
      std::vector<std::string>{(bundle / "Contents/MacOS/mactavrin").string()}, environment_, root_ / "host.log");
  ASSERT_TRUE(testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 20s)) << log();
  auto phone = connectWhenListening(port, ada);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->authenticateSession(*mac).authenticated()) << log();
  auto send = [&](const nlohmann::json& line) {
    const auto text = line.dump();
    return phone->sendSealed(protocol::ProtocolMessage::agentMessage({protocol::Bytes(text.begin(), text.end())}));
  };
  auto script = [&](const nlohmann::json& line) {
    std::ofstream out(root_ / "records" / "control-script", std::ios::app);
    out << line.dump() << "\n";
  };
  const auto adaID = agent::agentDeviceID(ada.key.publicKeyRaw());
  auto frames = [&] { return overlays(xvfb.name(), 1280, 720); };

  // Input from a phone without a task brings no frame.
  ASSERT_TRUE(send({{"type", "takeover.start"}}));
  ASSERT_TRUE(send({{"type", "takeover.end"}}));
  ASSERT_TRUE(send({{"type", "task.create"}, {"task_id", "t1"}, {"goal", "tidy the downloads"}}));
  // The task runs without a frame.
  EXPECT_FALSE(testsupport::waitFor([&] { return frames() > 0; }, 2s));

  ASSERT_TRUE(send({{"type", "takeover.start"}}));
  script({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "paused"}, {"device_id", adaID}});
  EXPECT_TRUE(testsupport::waitFor([&] { return frames() == 1; }, 15s)) << log();
  ASSERT_TRUE(send({{"type", "takeover.end"}}));
  EXPECT_TRUE(testsupport::waitFor([&] { return frames() == 0; }, 15s)) << log();

  phone->close();
  phone.reset();
  host_->signal(SIGTERM);
  EXPECT_TRUE(host_->wait(10s)) << log();
  host_.reset();
}

}  // namespace
