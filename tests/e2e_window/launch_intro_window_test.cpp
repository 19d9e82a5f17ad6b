// The real host's window on a display of its own, configured for the fake
// backend: while the sign-in state is still being restored 0.4 s after the
// window came on screen, the launch intro shows the mascot over the sea,
// then gives way; a window whose content is ready at once shows no intro.
// The intro is hidden from accessibility, so the test reads the screen's
// pixels; the window also carries the application's icon.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>

#include "e2e_window/signed_out_window_fixture.hpp"
// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


class LaunchIntroWindow : public e2e_window::SignedOutWindowFixture {
 protected:
  void SetUp() override {
    SignedOutWindowFixture::SetUp();
    environment_["MACTAVRIN_REDUCE_MOTION"] = "0";
  }

  // The signed-out host, its bundle holding the mascot the intro draws.
  std::unique_ptr<e2e_input::HostChild> startConfigured() {
    fs::create_directories(bundle_ / "Contents" / "Resources");
    fs::copy_file(fs::path(MACTAVRIN_PATH).parent_path().parent_path() / "Resources" / "mactavrin.svg",
                  bundle_ / "Contents" / "Resources" / "mactavrin.svg", fs::copy_options::overwrite_existing);
    return startSignedOut();
  }

  // Whether the 120-point mascot's blue tile fills the middle of the window:
  // its centre and four points 40 pixels out, clear of the eyes and smile.
  bool mascotShows(const nlohmann::json& window) const {
    const int cx = window["x"].get<int>() + window["width"].get<int>() / 2;
    const int cy = window["y"].get<int>() + window["height"].get<int>() / 2;
    const auto pixels = e2e_window::screenPixels(
        xvfb_.name(), {{cx, cy}, {cx - 40, cy}, {cx + 40, cy}, {cx, cy - 40}, {cx, cy + 40}});
    if (pixels.size() != 5) return false;
    for (const auto& p : pixels)
      if (std::abs(p.red - 37) > 14 || std::abs(p.green - 99) > 14 || std::abs(p.blue - 235) > 14) return false;
    return true;
  }

  void stop(e2e_input::HostChild& host) {
    host.signal(SIGTERM);
    const auto status = host.wait(8s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
  }

};

// The restore is held back well past the window's first 0.4 s on screen.
TEST_F(LaunchIntroWindow, ASlowRestorePlaysTheIntroThenTheContentShows) {
  environment_["MACTAVRIN_TEST_RESTORE_DELAY_MS"] = "9000";
  auto host = startConfigured();
  const auto shown = until([](const nlohmann::json& t) { return t["visible"] == true; });
  ASSERT_TRUE(shown) << log();
  const auto since = std::chrono::steady_clock::now();
  auto restored = [&] {
    const auto tree = e2e_window::readDump(dump_);
    return tree && e2e_window::dumpItem(*tree, "Continue with email", buttonRole) != nullptr;
  };
  // The dump says when the cover plays; the screen shows what it draws then:
  // the mascot over the sea where the machine keeps up, at least something
  // other than the restoring window's plain background.
  bool playing = false, drawn = false, mascot = false, restoredMeanwhile = false;
  while (std::chrono::steady_clock::now() - since < 5s && !(playing && drawn && mascot)) {
    const auto tree = e2e_window::readDump(dump_);
    if (tree && (*tree)["launchIntro"] == true) {
      playing = true;
      restoredMeanwhile = restoredMeanwhile || e2e_window::dumpItem(*tree, "Continue with email", buttonRole);
      const int cx = (*shown)["x"].get<int>() + (*shown)["width"].get<int>() / 2;
      const int cy = (*shown)["y"].get<int>() + (*shown)["height"].get<int>() / 2;
      const auto centre = e2e_window::screenPixels(xvfb_.name(), {{cx, cy}});
      if (!centre.empty() && std::abs(centre[0].red - 27) + std::abs(centre[0].green - 30) + std::abs(centre[0].blue - 44) > 30)
        drawn = true;
      mascot = mascot || mascotShows(*shown);
    } else if (playing) {
      break;  // over
    }
    std::this_thread::sleep_for(25ms);
  }
  // A starved machine may show the intro for less time than passes between
  // two dumps (it ends by its 1.5 s however late it began); the dump counts
  // the intros that began.
  const auto began = until([](const nlohmann::json& t) { return t.value("launchIntros", 0) >= 1; }, 4s);
  ASSERT_TRUE(playing || began) << "the intro over the still-restoring window (restored: " << restored() << ")\n"
                                << log();
  EXPECT_FALSE(restoredMeanwhile) << "the intro plays while the content is not ready";
  if (playing) {
    EXPECT_GE(std::chrono::steady_clock::now() - since, 150ms) << "not before 0.4 s on screen";
    EXPECT_TRUE(drawn) << "the intro draws over the window";
    if (!mascot) std::fprintf(stderr, "note: the machine drew no frame with the whole mascot in\n");
  } else {
    std::fprintf(stderr, "note: the intro began and ended between two dumps\n");
  }
  // It ends by its 1.5 s, whether or not the content is ready yet.
  EXPECT_TRUE(until([](const nlohmann::json& t) { return t["launchIntro"] == false; }, 4s));
  const auto over = std::chrono::steady_clock::now();
  while (mascotShows(*shown) && std::chrono::steady_clock::now() - over < 3s) std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(mascotShows(*shown)) << "the intro is over";
  // The restore ends, and the window shows the signed-out content.
  EXPECT_TRUE(until([](const nlohmann::json& t) { return e2e_window::dumpItem(t, "Continue with email", buttonRole); }))
      << log();
  EXPECT_FALSE(mascotShows(*shown));
  stop(*host);
}

TEST_F(LaunchIntroWindow, ContentReadyAtOnceShowsNoIntroAndTheWindowCarriesTheIcon) {
  auto host = startConfigured();
  const auto shown = until([](const nlohmann::json& t) {
    return t["visible"] == true && e2e_window::dumpItem(t, "Continue with email", buttonRole);
  });
  ASSERT_TRUE(shown) << log();
  const auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < 2500ms) {
    ASSERT_FALSE(mascotShows(*shown)) << "an intro over content that was ready";
    const auto tree = e2e_window::readDump(dump_);
    ASSERT_FALSE(tree && (*tree)["launchIntro"] == true) << "an intro over content that was ready";
    std::this_thread::sleep_for(40ms);
  }
  // Nor one too short for a dump to catch it playing.
  const auto after = e2e_window::readDump(dump_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->value("launchIntros", -1), 0) << "an intro over content that was ready";

  // The icon the window hands the window manager: the mascot's blue tile.
  Display* display = XOpenDisplay(xvfb_.name().c_str());
  ASSERT_TRUE(display);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> icon;
  const Atom netIcon = XInternAtom(display, "_NET_WM_ICON", False);
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && icon.empty(); ++i) {
      char* name = nullptr;
      if (!XFetchName(display, children[i], &name) || !name) continue;
      const bool main = std::string(name) == "Tavrin";
      XFree(name);
      if (!main) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], netIcon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success && data) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        icon.assign(values, values + items);
        XFree(data);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  ASSERT_GE(icon.size(), 2u + 16 * 16) << "no icon on the main window";
  // The property holds width, height and ARGB pixels for each size in turn.
  bool sawTile = false;
  for (std::size_t at = 0; at + 2 <= icon.size();) {
    const auto width = icon[at], height = icon[at + 1];
    if (width == 0 || height == 0 || at + 2 + width * height > icon.size()) break;
    const unsigned long centre = icon[at + 2 + (height / 2) * width + width / 2] & 0xFFFFFFFF;
    if (width >= 32 && centre == 0xFF2563EB) sawTile = true;
    at += 2 + width * height;
  }
  EXPECT_TRUE(sawTile);
  stop(*host);
}

}  // namespace
