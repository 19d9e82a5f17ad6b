/*
 * Runs kwin_wayland on a virtual output inside the rig, then starts the portal with its KDE
 * backend against it. The rig comes first because its runtime directory holds both the copied kwin
 * binary and the Wayland socket. A step that fails ends the start with a text, and an empty string
 * means success.
 */
#include "support/portal/kde_session.hpp"

#include <signal.h>

#include <filesystem>

#include "support/wait_for.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kwin = "/usr/bin/kwin_wayland";
constexpr const char* portalBackend = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
constexpr const char* socketName = "wayland-kde";

}  // namespace

KdeSession::~KdeSession() {
  rig_.stopPortal();
  killCompositor();
}

// The rig's values win over those already in the map; DISPLAY goes last, since start sets it to an
// empty string in the rig.
void KdeSession::enter(std::map<std::string, std::string>& environment) const {
  for (const auto& [name, value] : this->environment()) environment[name] = value;
  environment.erase("DISPLAY");
}

std::string KdeSession::start(int width, int height) {
  const std::vector<std::string> programs{"dbus-daemon", "pipewire", "wireplumber", kwin,
                                          "/usr/libexec/xdg-desktop-portal", portalBackend};
  if (auto failed = rig_.start(programs, {{"XDG_SESSION_TYPE", "wayland"},
                                          {"XDG_CURRENT_DESKTOP", "KDE"},
                                          {"QT_QPA_PLATFORM", "wayland"},
                                          {"GDK_BACKEND", "wayland"},
                                          {"GSETTINGS_BACKEND", "memory"},
                                          {"NO_AT_BRIDGE", "1"},
                                          {"DISPLAY", ""}});
      !failed.empty())
    return failed;
  // Debian's kwin_wayland carries file capabilities; where the tests' bounding
  // set lacks one, running it fails outright, and a copy carries none (kwin
  // needs none of them on a virtual output).
  const auto copy = rig_.runtimeDir() + "/kwin_wayland";
  std::error_code failed;
  // With the error code passed in, a failed copy comes back as text instead of an exception.
  fs::copy_file(kwin, copy, failed);
  if (failed) return "kwin_wayland could not be copied: " + failed.message();
  kwin_ = rig_.launch({copy, "--virtual", "--no-lockscreen", "--width", std::to_string(width), "--height",
                       std::to_string(height), "--socket", socketName});
  if (!waitFor([&] { return rig_.owns("org.kde.KWin") && fs::exists(rig_.runtimeDir() + "/" + socketName); }, 30s))
    return "kwin_wayland did not come up on a virtual output";
  // Set only now that the socket exists: kwin was launched without it, and the portal started next
  // needs it to find the compositor.
  rig_.setEnvironment("WAYLAND_DISPLAY", socketName);
  return rig_.startPortal({portalBackend}, "org.freedesktop.impl.portal.desktop.kde");
}

void KdeSession::killCompositor() {
  // The check keeps kill from being given pid 0, which means the caller's whole process group.
  if (kwin_.pid() > 0) ::kill(kwin_.pid(), SIGKILL);
  kwin_.stop();
}

}  // namespace testsupport
