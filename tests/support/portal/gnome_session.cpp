#include "support/portal/gnome_session.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait_for.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* mutterService = "org.gnome.Mutter.RemoteDesktop";

// A session bus that starts nothing on demand.
constexpr const char* busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@RUNTIME@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

bool installed(const std::string& program) {
  if (program.front() == '/') return ::access(program.c_str(), X_OK) == 0;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin"})
    if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

bool owned(sd_bus* bus, const char* name) {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", name);
  sd_bus_error_free(&error);
  int has = 0;
  if (r >= 0) sd_bus_message_read(reply, "b", &has);
  if (reply) sd_bus_message_unref(reply);
  return has != 0;
}

}  // namespace

GnomeSession::~GnomeSession() {
  if (client_) sd_bus_flush_close_unref(client_);
  portal_.stop();
  portalBackend_.stop();
  // mutter 43 spins on SIGTERM instead of ending.
  killCompositor();
  wireplumber_.stop();
  pipewire_.stop();
  bus_.stop();
  if (!runtimeDir_.empty()) {
    std::error_code ignored;
    fs::remove_all(runtimeDir_, ignored);
  }
}

std::map<std::string, std::string> GnomeSession::environment() const {
  return {{"XDG_RUNTIME_DIR", runtimeDir_},
          {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"GDK_BACKEND", "wayland"},
          {"GSETTINGS_BACKEND", "memory"},
          {"NO_AT_BRIDGE", "1"},
          {"DISPLAY", ""}};
}

void GnomeSession::enter(std::map<std::string, std::string>& environment) const {
  for (const auto& [name, value] : this->environment()) environment[name] = value;
  environment.erase("DISPLAY");
}

Child GnomeSession::launch(const std::vector<std::string>& argv) { return Child::start(argv, environment()); }

std::string GnomeSession::start(int width, int height) {
  const std::vector<std::string> programs{"dbus-daemon", "pipewire", "wireplumber", "mutter",
                                          "/usr/libexec/xdg-desktop-portal",
                                          "/usr/libexec/xdg-desktop-portal-gnome"};
  for (const auto& program : programs)
    if (!installed(program)) {
      missingProgram_ = true;
      return program + " is not installed (scripts/setup.sh installs it)";
    }
  char pattern[] = "/tmp/gnome-session-XXXXXX";
  if (!::mkdtemp(pattern)) return "no runtime folder";
  runtimeDir_ = pattern;
  ::chmod(runtimeDir_.c_str(), 0700);
  std::string config = busConfig;
  config.replace(config.find("@RUNTIME@"), 9, runtimeDir_);
  const std::string configPath = runtimeDir_ + "/bus.conf";
  std::ofstream(configPath) << config;
  busAddress_ = "unix:path=" + runtimeDir_ + "/bus";
  bus_ = launch({"dbus-daemon", "--config-file=" + configPath, "--nofork"});
  if (!waitFor([&] {
        if (client_) return true;
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        sd_bus_set_address(bus, busAddress_.c_str());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0) {
          sd_bus_unref(bus);
          return false;
        }
        client_ = bus;
        return true;
      }, 10s))
    return "the session bus did not start";

  pipewire_ = launch({"pipewire"});
  if (!waitFor([&] { return fs::exists(runtimeDir_ + "/pipewire-0"); }, 10s)) return "pipewire did not start";
  wireplumber_ = launch({"wireplumber"});
  mutter_ = launch({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                    std::to_string(width) + "x" + std::to_string(height)});
  if (!waitFor([&] { return owned(client_, mutterService) && fs::exists(runtimeDir_ + "/wayland-0"); }, 30s))
    return "mutter did not come up headless";
  portalBackend_ = launch({"/usr/libexec/xdg-desktop-portal-gnome"});
  if (!waitFor([&] { return owned(client_, "org.freedesktop.impl.portal.desktop.gnome"); }, 20s))
    return "xdg-desktop-portal-gnome did not come up";
  portal_ = launch({"/usr/libexec/xdg-desktop-portal"});
  if (!waitFor([&] { return owned(client_, "org.freedesktop.portal.Desktop"); }, 20s))
    return "xdg-desktop-portal did not come up";
  return {};
}

bool GnomeSession::press(const std::vector<std::string>& chords) {
  if (!client_) return false;
  sd_bus_error error{};
  if (keySession_.empty()) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(client_, mutterService, "/org/gnome/Mutter/RemoteDesktop", mutterService,
                               "CreateSession", &error, &reply, "");
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    if (r >= 0 && path) keySession_ = path;
    if (reply) sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (keySession_.empty()) return false;
    r = sd_bus_call_method(client_, mutterService, keySession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                           "Start", &error, nullptr, "");
    sd_bus_error_free(&error);
    if (r < 0) return false;
  }
  auto key = [&](unsigned code, bool down) {
    const int r = sd_bus_call_method(client_, mutterService, keySession_.c_str(),
                                     "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode", &error,
                                     nullptr, "ub", code, down ? 1 : 0);
    sd_bus_error_free(&error);
    return r >= 0;
  };
  for (const auto& chord : chords) {
    std::vector<unsigned> codes;
    std::stringstream parts(chord);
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
  if (mutter_.pid() > 0) {
    ::kill(mutter_.pid(), SIGCONT);
    ::kill(mutter_.pid(), SIGKILL);
  }
  mutter_.stop();
}

void GnomeSession::freezeCompositor() {
  if (mutter_.pid() > 0) ::kill(mutter_.pid(), SIGSTOP);
}

}  // namespace testsupport
