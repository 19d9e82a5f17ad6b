/*
 * Builds a throwaway desktop session in a fresh folder under /tmp: a private bus first, then
 * PipeWire and WirePlumber, and on request a portal backend with the portal in front. All of them
 * go through launch(), which gives them the same environment and account. start() has to succeed
 * before startPortal(), whose waits ask the bus through the client connected there. A start that
 * fails halfway leaves its pieces to the destructor.
 */
#include "support/portal/desktop_rig.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/private_bus.hpp"
#include "support/wait_for.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// start() puts the runtime folder in place of @RUNTIME@. No service directories are listed, so the
// bus has nothing to activate.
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
    <allow user="*"/>
  </policy>
</busconfig>
)";

// An absolute path is checked as it stands, a bare name in the three folders below. The name must
// not be empty.
bool installed(const std::string& program) {
  if (program.front() == '/') return ::access(program.c_str(), X_OK) == 0;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin"})
    if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

DesktopRig::~DesktopRig() {
  // The client leaves while its bus still runs; then the programs stop in reverse order of their
  // start. The folder goes last because their sockets live in it.
  if (client_) sd_bus_flush_close_unref(client_);
  stopPortal();
  wireplumber_.stop();
  pipewire_.stop();
  bus_.stop();
  if (!runtimeDir_.empty()) {
    std::error_code ignored;
    fs::remove_all(runtimeDir_, ignored);
  }
}

Child DesktopRig::launch(const std::vector<std::string>& argv) const {
  // Without an account the program runs as the tests' own user. Otherwise setpriv changes user and
  // groups and then becomes the program, so the child held here is the program itself.
  if (!account_) return Child::start(argv, environment_);
  std::vector<std::string> as{"setpriv", "--reuid=" + std::to_string(account_->uid),
                              "--regid=" + std::to_string(account_->gid), "--init-groups", "--"};
  as.insert(as.end(), argv.begin(), argv.end());
  // The account's own home is not the test's to fill.
  auto environment = environment_;
  // A HOME given by the caller wins.
  environment.try_emplace("HOME", runtimeDir_);
  return Child::start(as, environment);
}

bool DesktopRig::owns(const std::string& name) const {
  if (!client_) return false;
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", name.c_str());
  sd_bus_error_free(&error);
  int has = 0;
  if (r >= 0) sd_bus_message_read(reply, "b", &has);
  if (reply) sd_bus_message_unref(reply);
  // A failed call reads as not owned, so a wait on this simply tries again.
  return has != 0;
}

std::string DesktopRig::start(const std::vector<std::string>& programs,
                              const std::map<std::string, std::string>& environment, std::optional<Account> account) {
  // Checked before anything is created, so a missing program leaves no folder or process behind.
  for (const auto& program : programs)
    if (!installed(program)) {
      missingProgram_ = true;
      return program + " is not installed (scripts/setup.sh installs it)";
    }
  account_ = account;
  // mkdtemp writes the chosen name into this array, so it can't be a constant.
  char pattern[] = "/tmp/desktop-session-XXXXXX";
  if (!::mkdtemp(pattern)) return "no runtime folder";
  runtimeDir_ = pattern;
  ::chmod(runtimeDir_.c_str(), 0700);
  std::string config = busConfig;
  config.replace(config.find("@RUNTIME@"), 9, runtimeDir_);
  const std::string configPath = runtimeDir_ + "/bus.conf";
  std::ofstream(configPath) << config;
  // Has to come before the bus starts, since the daemon runs as the account and creates its socket
  // in this folder.
  if (account_) handOver(runtimeDir_, *account_);
  busAddress_ = "unix:path=" + runtimeDir_ + "/bus";
  environment_ = environment;
  // Set after the caller's variables, so these two replace any values given there.
  environment_["XDG_RUNTIME_DIR"] = runtimeDir_;
  environment_["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  bus_ = launch({"dbus-daemon", "--config-file=" + configPath, "--nofork"});
  // Tries to connect until the daemon listens. The connection that succeeds is kept for owns() and
  // bus().
  if (!waitFor([&] { return client_ || (client_ = connectBusClient(busAddress_)) != nullptr; }, 10s))
    return "the session bus did not start";
  pipewire_ = launch({"pipewire"});
  // The socket's appearance is taken as the sign that PipeWire is up, ahead of WirePlumber, which
  // connects to it.
  if (!waitFor([&] { return fs::exists(runtimeDir_ + "/pipewire-0"); }, 10s)) return "pipewire did not start";
  wireplumber_ = launch({"wireplumber"});
  return {};
}

std::string DesktopRig::startPortal(const std::vector<std::string>& backend, const std::string& backendName) {
  // The backend has to own its name before the portal starts, so that the portal finds it there.
  // stopPortal() goes the other way round.
  portalBackend_ = launch(backend);
  if (!waitFor([&] { return owns(backendName); }, 20s)) return backend.front() + " did not come up";
  portal_ = launch({"/usr/libexec/xdg-desktop-portal"});
  if (!waitFor([&] { return owns("org.freedesktop.portal.Desktop"); }, 20s))
    return "xdg-desktop-portal did not come up";
  return {};
}

void DesktopRig::stopPortal() {
  portal_.stop();
  portalBackend_.stop();
}

}  // namespace testsupport
