/*
 * Brings up a headless desktop in steps: the rig's daemons, then mutter, then the portal with its
 * GNOME backend, returning the first failure as text and an empty string on success. Typed keys
 * travel over the rig's bus to a mutter remote-desktop session that is created on first use and
 * remembered in keySession_. The dialog answers are fixed key sequences handed to the same key
 * path. Teardown runs the other way, portal before compositor.
 */
#include "support/portal/gnome_session.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "support/wait_for.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* mutterService = "org.gnome.Mutter.RemoteDesktop";

}  // namespace

GnomeSession::~GnomeSession() {
  rig_.stopPortal();
  // mutter 43 spins on SIGTERM instead of ending.
  killCompositor();
}

std::map<std::string, std::string> GnomeSession::environment() const {
  return rig_.environment();
}

// Values already in the map are overwritten. The erase has to follow the merge, because start
// gives the rig an empty DISPLAY and a program should find none at all.
void GnomeSession::enter(std::map<std::string, std::string>& environment) const {
  for (const auto& [name, value] : this->environment()) environment[name] = value;
  environment.erase("DISPLAY");
}

std::string GnomeSession::start(int width, int height) {
  const std::vector<std::string> programs{"dbus-daemon", "pipewire", "wireplumber", "mutter",
                                          "/usr/libexec/xdg-desktop-portal",
                                          "/usr/libexec/xdg-desktop-portal-gnome"};
  if (auto failed = rig_.start(programs, {{"XDG_SESSION_TYPE", "wayland"},
                                           {"XDG_CURRENT_DESKTOP", "GNOME"},
                                           {"GDK_BACKEND", "wayland"},
                                           {"GSETTINGS_BACKEND", "memory"},
                                           {"NO_AT_BRIDGE", "1"},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", "wayland-0"}});
      !failed.empty())
    return failed;
  mutter_ = rig_.launch({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                         std::to_string(width) + "x" + std::to_string(height)});
  // Both signs are needed: the bus name is what press calls, and the socket is the one
  // WAYLAND_DISPLAY already names.
  if (!waitFor([&] { return rig_.owns(mutterService) && fs::exists(runtimeDir() + "/wayland-0"); }, 30s))
    return "mutter did not come up headless";
  return rig_.startPortal({"/usr/libexec/xdg-desktop-portal-gnome"}, "org.freedesktop.impl.portal.desktop.gnome");
}

bool GnomeSession::press(const std::vector<std::string>& chords) {
  sd_bus* bus = rig_.bus();
  if (!bus) return false;
  sd_bus_error error{};
  if (keySession_.empty()) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, mutterService, "/org/gnome/Mutter/RemoteDesktop", mutterService,
                               "CreateSession", &error, &reply, "");
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    // The path points into the reply, so it is copied before the reply is released.
    if (r >= 0 && path) keySession_ = path;
    if (reply) sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (keySession_.empty()) return false;
    r = sd_bus_call_method(bus, mutterService, keySession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                           "Start", &error, nullptr, "");
    sd_bus_error_free(&error);
    if (r < 0) return false;
  }
  // Sends one press or release. The shared error is freed after the call, which also resets it for
  // the next one.
  auto key = [&](unsigned code, bool down) {
    const int r = sd_bus_call_method(bus, mutterService, keySession_.c_str(),
                                     "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode", &error,
                                     nullptr, "ub", code, down ? 1 : 0);
    sd_bus_error_free(&error);
    return r >= 0;
  };
  for (const auto& chord : chords) {
    std::vector<unsigned> codes;
    std::stringstream parts(chord);
    // "56+31" becomes 56 and 31, pressed in that order and released as 31, then 56. A part that is
    // not a number makes stoul throw.
    for (std::string part; std::getline(parts, part, '+');) codes.push_back(static_cast<unsigned>(std::stoul(part)));
    for (unsigned code : codes)
      if (!key(code, true)) return false;
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
      if (!key(*code, false)) return false;
    // The dialog takes each key in its own turn of its main loop.
    std::this_thread::sleep_for(250ms);
  }
  return true;
}

bool GnomeSession::share(bool allowRemoteInteraction) {
  // A new virtual keyboard's first key is lost; Shift is the one given up.
  // Enter chooses the monitor, Tab and Space switch on "Allow remote
  // interaction", Alt+S is Share.
  std::vector<std::string> keys{"42", "28"};
  if (allowRemoteInteraction) keys.insert(keys.end(), {"15", "57"});
  keys.push_back("56+31");
  return press(keys);
}

void GnomeSession::killCompositor() {
  // A pid of 0 would make kill signal the test's own process group, hence the guard.
  if (mutter_.pid() > 0) {
    ::kill(mutter_.pid(), SIGCONT);
    ::kill(mutter_.pid(), SIGKILL);
  }
  mutter_.stop();
}

// A stopped mutter keeps its sockets and bus name but answers nothing, so clients see silence
// rather than a closed connection.
void GnomeSession::freezeCompositor() {
  if (mutter_.pid() > 0) ::kill(mutter_.pid(), SIGSTOP);
}

}  // namespace testsupport
