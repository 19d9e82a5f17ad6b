// The real host on a display of its own, configured for the fake backend,
// as the Linux desktop meets it: its application entry and link handler
// are where xdg-mime finds them; starting the program again hands the
// later start's link to the running host and brings its window back, even
// after it was closed; an e-mailed sign-in link, a password reset link and
// the callback of a Google sign-in (whose page went to the browser that
// xdg-open stands for) reach the sign-in that way.
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e_account/configured_host.hpp"
#include "e2e_window/window_fixture.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/private_bus.hpp"
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* ownerEmail = "owner@example.com";
constexpr const char* entryID = "dev.tavrin.mactavrin.desktop";

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The host's main window as the X server sees it.
struct WindowSeen {
  bool mapped = false;
  bool focused = false;
};

class DesktopLinks : public e2e_window::WindowHostFixture {
 protected:
  void SetUp() override {
    WindowHostFixture::SetUp();
    ASSERT_FALSE(bus_.address().empty());
    environment_["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    fs::create_directories(root_ / "runtime");
    ::chmod((root_ / "runtime").c_str(), 0700);
    environment_["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    // Nothing of the machine's own applications or defaults.
    environment_["XDG_DATA_DIRS"] = (root_ / "system-data").string();
    environment_["XDG_CONFIG_DIRS"] = (root_ / "system-config").string();
    // The browser: an xdg-open that writes down the address it was given.
    fs::create_directories(root_ / "bin");
    const auto opener = root_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root_ / "browser.txt").string() << ".part'\nmv '"
                          << (root_ / "browser.txt").string() << ".part' '" << (root_ / "browser.txt").string()
                          << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    environment_["PATH"] = (root_ / "bin").string() + ":/usr/bin:/bin";
  }

  // The host program in a bundle whose settings name the fake backend.
  fs::path program(const fs::path& bundle) {
    return e2e_input::bundledProgram(bundle, {{"CFBundleName", "MacTavrin"},
                                              {"MacTavrinSupabaseHost", server_.host()},
                                              {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}});
  }
  std::unique_ptr<e2e_input::HostChild> startHost(const fs::path& bundle) {
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = server_.caFile().string();
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program(bundle).string()}, environment_,
                                                  root_ / "host.log");
  }

  // The program started again, as a click on a link or in the menu does;
  // its exit status once it left.
  std::optional<int> startAgain(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv{(bundle_ / "Contents" / "MacOS" / "mactavrin").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    e2e_input::HostChild later(argv, environment_, root_ / "later.log");
    // It waits at most 2 s for the running host; the rest is slack for a
    // loaded machine's start of the program.
    return later.wait(8s);
  }
  static bool leftWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  // What the program's default for its links is, as xdg-mime reads it.
  std::string defaultHandler() const {
    std::string command = "env -i";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "PATH"})
      command += std::string(" ") + name + "='" + environment_.at(name) + "'";
    command += " xdg-mime query default x-scheme-handler/mactavrin 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      std::array<char, 256> buffer{};
      while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The largest top-level window of `pid`, whether it is viewable, and
  // whether the keyboard focus is in it.
  WindowSeen look(pid_t pid, Window* found = nullptr) const {
    WindowSeen seen;
    // A window may go between the list and the question about it (the later
    // start's, a menu's): that is no error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* x = XOpenDisplay(xvfb_.name().c_str());
    if (!x) return seen;
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr, best = 0;
    unsigned count = 0;
    int bestArea = 0;
    if (XQueryTree(x, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) != Success || !data)
          continue;
        const long owner = items == 1 ? *reinterpret_cast<long*>(data) : -1;
        XFree(data);
        XWindowAttributes a{};
        if (owner != pid || !XGetWindowAttributes(x, children[i], &a) || a.override_redirect) continue;
        if (a.width * a.height > bestArea) {
          bestArea = a.width * a.height;
          best = children[i];
          seen.mapped = a.map_state == IsViewable;
        }
      }
      if (children) XFree(children);
    }
    if (best) {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(x, &focus, &revert);
      // The focus may be on a window inside the main one.
      for (int depth = 0; focus && focus != PointerRoot && depth < 16; ++depth) {
        if (focus == best) {
          seen.focused = true;
          break;
        }
        Window r = 0, up = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(x, focus, &r, &up, &kids, &n)) break;
        if (kids) XFree(kids);
        if (up == r) break;
        focus = up;
      }
    }
    if (found) *found = best;
    XCloseDisplay(x);
    return seen;
  }
  bool untilSeen(pid_t pid, bool mapped, bool focused, std::chrono::milliseconds limit = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto seen = look(pid);
      if (seen.mapped == mapped && (!focused || seen.focused)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The window manager's close button, as the X server carries it.
  void closeWindow(pid_t pid) const {
    Window window = 0;
    (void)look(pid, &window);
    ASSERT_NE(window, 0u);
    Display* x = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_TRUE(x);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
  }

  void type(const std::string& text) { ASSERT_TRUE(e2e_window::typeText(xvfb_.name(), text)) << text; }

  // The host started and showing its sign-in screen.
  void startSignedOut() {
    host_ = startHost(bundle_);
    ASSERT_TRUE(until([](const nlohmann::json& t) {
      return t["visible"] == true && item(t, "Continue with email", buttonRole) != nullptr;
    })) << log();
    // The launch cover never takes a click, but let it go first.
    std::this_thread::sleep_for(1200ms);
  }
  void clickWhenShown(const std::string& name, int role) {
    ASSERT_TRUE(until([&](const nlohmann::json& t) { return item(t, name, role) != nullptr; }))
        << name << "\n" << dumpText() << "\n" << log();
    // A panel that just came in may still be moving: click where it rests.
    std::this_thread::sleep_for(500ms);
    const auto tree = until([&](const nlohmann::json& t) { return item(t, name, role) != nullptr; });
    ASSERT_TRUE(tree) << name;
    click(*item(*tree, name, role));
  }
  bool signedIn() {
    return until([](const nlohmann::json& t) {
             return item(t, "Home", pageTabRole) && item(t, "Settings", pageTabRole);
           }).has_value();
  }

  testsupport::PrivateBus bus_;
  backend::FakeBackend server_{root_ / "backend"};
  fs::path bundle_ = root_ / "Applications" / "MacTavrin.app";
};

TEST_F(DesktopLinks, TheMenuEntryAndTheLinkHandlerNameTheRunningBundle) {
  startSignedOut();
  const auto entry = readText(root_ / "data" / "applications" / entryID);
  EXPECT_NE(entry.find("\nName=Tavrin\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=" + (bundle_ / "Contents/MacOS/mactavrin").string() + " %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/mactavrin;\n"), std::string::npos) << entry;
  EXPECT_EQ(defaultHandler(), entryID);
  EXPECT_TRUE(stopsCleanly()) << log();

  // The bundle goes; a copy started from elsewhere is the one named.
  const auto moved = root_ / "Elsewhere" / "MacTavrin.app";
  fs::remove_all(bundle_);
  fs::remove(dump_);
  std::ofstream(root_ / "config" / "mimeapps.list", std::ios::app) << "[Added Associations]\ntext/plain=editor.desktop;\n";
  host_ = startHost(moved);
  const auto movedExec = "\nExec=" + (moved / "Contents/MacOS/mactavrin").string() + " %u\n";
  std::string again;
  for (int i = 0; i < 400 && again.find(movedExec) == std::string::npos; ++i, std::this_thread::sleep_for(50ms))
    again = readText(root_ / "data" / "applications" / entryID);
  EXPECT_NE(again.find(movedExec), std::string::npos) << again;
  EXPECT_EQ(again.find(bundle_.string()), std::string::npos) << again;
  EXPECT_EQ(defaultHandler(), entryID);
  EXPECT_NE(readText(root_ / "config" / "mimeapps.list").find("text/plain=editor.desktop;"), std::string::npos);
  ASSERT_TRUE(until([](const nlohmann::json& t) { return t["visible"] == true; })) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(DesktopLinks, StartingTheProgramAgainBringsTheWindowBackEvenAfterItWasClosed) {
  startSignedOut();
  ASSERT_TRUE(untilSeen(host_->pid(), true, false)) << log();
  // Another window takes the focus, as the owner's other programs do.
  {
    Display* x = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_TRUE(x);
    XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    XCloseDisplay(x);
  }
  EXPECT_TRUE(leftWithZero(startAgain())) << readText(root_ / "later.log");
  EXPECT_TRUE(untilSeen(host_->pid(), true, true)) << log();

  closeWindow(host_->pid());
  ASSERT_TRUE(untilSeen(host_->pid(), false, false)) << "the window stays open after its close\n" << log();
  EXPECT_TRUE(leftWithZero(startAgain())) << readText(root_ / "later.log");
  EXPECT_TRUE(untilSeen(host_->pid(), true, true)) << log();
  // Still one host: the window it shows again is the signed-out one.
  EXPECT_TRUE(until([](const nlohmann::json& t) { return item(t, "Continue with email", buttonRole) != nullptr; }));
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(DesktopLinks, AnEmailedSignInLinkGivenToALaterStartSignsIn) {
  startSignedOut();
  clickWhenShown("Continue with email", buttonRole);
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "Email", editableRole) != nullptr; })) << log();
  type(std::string(ownerEmail) + "\n");
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "Verification code", editableRole) != nullptr; }))
      << log();
  const auto link = server_.lastLink(ownerEmail);
  ASSERT_TRUE(link);
  EXPECT_TRUE(leftWithZero(startAgain({*link}))) << readText(root_ / "later.log");
  EXPECT_TRUE(signedIn()) << log();
  EXPECT_EQ(log().find(*link), std::string::npos) << "the link's code reached the log";
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(DesktopLinks, AResetLinkGivenToALaterStartAsksForANewPassword) {
  server_.addUser(ownerEmail, "correct horse battery");
  startSignedOut();
  clickWhenShown("Continue with email", buttonRole);
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "Email", editableRole) != nullptr; })) << log();
  type(ownerEmail);
  clickWhenShown("Sign in with password", linkRole);
  clickWhenShown("Forgot password?", linkRole);
  ASSERT_TRUE(until([](const nlohmann::json& t) { return item(t, "Reset your password", headingRole) != nullptr; }))
      << dumpText() << "\n" << log();
  clickWhenShown("Send Reset Link", buttonRole);
  std::optional<std::string> link;
  for (int i = 0; i < 200 && !link; ++i, std::this_thread::sleep_for(50ms)) link = server_.lastLink(ownerEmail);
  ASSERT_TRUE(link) << log();
  EXPECT_TRUE(leftWithZero(startAgain({*link}))) << readText(root_ / "later.log");
  EXPECT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Set a new password", headingRole) && item(t, "Save Password", buttonRole) &&
           item(t, "Not now", linkRole);
  })) << dumpText() << "\n" << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(DesktopLinks, ALinkTheFirstStartIsGivenIsOpenedOnceTheAccountIsRestored) {
  // The restore takes a while; the link waits for it rather than being
  // dropped while the sign-in state is unknown.
  environment_["MACTAVRIN_TEST_RESTORE_DELAY_MS"] = "1500";
  environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = server_.caFile().string();
  host_ = std::make_unique<e2e_input::HostChild>(
      std::vector<std::string>{program(bundle_).string(), "mactavrin://auth-callback?code=abc"}, environment_,
      root_ / "host.log");
  // No sign-in of this host asked for that code: the attempt shows as failed.
  EXPECT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Email sign-in didn’t finish. Try again.", staticTextRole) != nullptr;
  })) << dumpText() << "\n" << log();
  const auto text = log();
  EXPECT_LT(text.find("restore:none"), text.find("email_link:start")) << text;
  EXPECT_EQ(server_.requestCount("/auth/v1/token"), 0u) << "a code nobody here asked for went to the backend";
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(DesktopLinks, GoogleSignInGoesToTheBrowserAndItsCallbackSignsIn) {
  startSignedOut();
  // A callback no sign-in of this host asked for signs nobody in.
  const auto stray = server_.authorize("https://" + server_.host() +
                                        "/auth/v1/authorize?provider=google&redirect_to=mactavrin://auth-callback");
  EXPECT_TRUE(leftWithZero(startAgain({stray}))) << readText(root_ / "later.log");
  ASSERT_TRUE(until([](const nlohmann::json& t) {
    return item(t, "Email sign-in didn’t finish. Try again.", staticTextRole) != nullptr;
  })) << dumpText() << "\n" << log();
  // The notice has moved the buttons; let them settle.
  std::this_thread::sleep_for(800ms);

  clickWhenShown("Continue with Google", buttonRole);
  const auto opened = root_ / "browser.txt";
  for (int i = 0; i < 200 && !fs::exists(opened); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(opened)) << log();
  const auto page = readText(opened);
  EXPECT_TRUE(page.starts_with("https://" + server_.host() + "/auth/v1/authorize?")) << page;
  EXPECT_FALSE(item(*read(), "Home", pageTabRole)) << "signed in by the stray callback";

  const auto callback = server_.authorize(page);
  ASSERT_TRUE(callback.starts_with("mactavrin://auth-callback")) << callback;
  EXPECT_TRUE(leftWithZero(startAgain({callback}))) << readText(root_ / "later.log");
  EXPECT_TRUE(signedIn()) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
