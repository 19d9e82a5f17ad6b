/*
 * Runs sway and the wlroots portal backend in the rig, under a separate account where
 * desktopAccount supplies one. Both programs read configuration files written into the runtime
 * directory just before launch, and these name the same output. Sway picks its own socket name, so
 * it is looked up in that directory and then published as WAYLAND_DISPLAY before the portal
 * starts.
 */
#include "support/portal/sway_session.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "support/wait_for.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* outputName = "HEADLESS-1";

// The compositor's socket once it listens.
std::string waylandSocket(const std::string& runtimeDir) {
  // A directory that cannot be read yields no entries, and so an empty name. The socket test
  // passes over the plain lock file that lies beside it, such as wayland-1.lock.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(runtimeDir, ignored)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("wayland-") && entry.is_socket(ignored)) return name;
  }
  return {};
}

}  // namespace

// Without /dev/dri the loop has nothing to visit and the answer is false.
bool hasRenderNode() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/dev/dri", ignored))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

SwaySession::~SwaySession() {
  rig_.stopPortal();
  killCompositor();
}

void SwaySession::enter(std::map<std::string, std::string>& environment) const {
  for (const auto& [name, value] : this->environment()) environment[name] = value;
  environment.erase("DISPLAY");
}

std::string SwaySession::start(int width, int height) {
  // There are two layers here: no result is an error and counts as a missing program, while a
  // result holding no account means the programs run as the test's own user.
  auto account = desktopAccount();
  if (!account) {
    missingProgram_ = true;
    return account.error();
  }
  const std::vector<std::string> programs{"dbus-daemon", "pipewire", "wireplumber", "sway", "setpriv",
                                          "/usr/libexec/xdg-desktop-portal",
                                          "/usr/libexec/xdg-desktop-portal-wlr"};
  if (auto failed = rig_.start(programs,
                               {{"XDG_SESSION_TYPE", "wayland"},
                                {"XDG_CURRENT_DESKTOP", "sway"},
                                {"GDK_BACKEND", "wayland"},
                                {"GSETTINGS_BACKEND", "memory"},
                                {"NO_AT_BRIDGE", "1"},
                                {"DISPLAY", ""},
                                {"WLR_BACKENDS", "headless"},
                                {"WLR_LIBINPUT_NO_DEVICES", "1"}},
                               *account);
      !failed.empty())
    return failed;
  // Without a render node only the software renderer draws; with one,
  // wlroots picks its own, whose buffers can be DMA-BUF.
  if (!hasRenderNode()) rig_.setEnvironment("WLR_RENDERER", "pixman");
  const auto dir = rig_.runtimeDir();
  // No bar or wallpaper of the machine's own configuration covers the
  // test's window; the portal shares the one output without asking.
  std::ofstream(dir + "/sway.conf") << "output " << outputName << " resolution " << width << "x" << height << "\n";
  // The output name must match the one in sway.conf, since with chooser_type=none nobody is asked
  // which output to share.
  std::ofstream(dir + "/portal-wlr.conf") << "[screencast]\nchooser_type=none\noutput_name=" << outputName << "\n";
  // Comes after both files are written, so they are in the directory when it is handed over, and
  // before sway has to read them.
  if (*account) handOver(dir, **account);
  sway_ = rig_.launch({"sway", "--config", dir + "/sway.conf"});
  if (!waitFor([&] { return !waylandSocket(dir).empty(); }, 20s)) return "sway did not come up headless";
  rig_.setEnvironment("WAYLAND_DISPLAY", waylandSocket(dir));
  return rig_.startPortal({"/usr/libexec/xdg-desktop-portal-wlr", "--config", dir + "/portal-wlr.conf"},
                          "org.freedesktop.impl.portal.desktop.wlr");
}

void SwaySession::killCompositor() {
  // Guarded because kill with pid 0 would reach the test's own process group.
  if (sway_.pid() > 0) ::kill(sway_.pid(), SIGKILL);
  sway_.stop();
}

}  // namespace testsupport
