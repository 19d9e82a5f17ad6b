#pragma once
// The machine's sleep, wake, lock, power, lid and permissions: what the
// steps read and build.
#include <functional>
#include <optional>
#include <set>

#include "host/root_step.hpp"
#include "protocol/uuid.hpp"

namespace platform {
class UserDefaults;
}
namespace platform::system_dbus {
class SystemdHelperService;
class PowerHelperClient;
class X11PermissionChecks;
class LogindIdleInhibitor;
class SystemBusWatch;
}  // namespace platform::system_dbus
namespace platform::wayland {
class PortalPermissionChecks;
}
namespace platform::x11 {
class DisplayIdleAssertion;
}
namespace app {
class LidSessionController;
class SystemProbes;
class PermissionsViewModel;
class LaunchAtLoginModel;
class AutostartLoginItem;
class IdleAssertion;
template <typename Platform>
class IdleAssertionBackendFor;
class SystemAvailabilityKeeper;
class SystemStateWatch;
}  // namespace app
namespace session {
class HostSessionManager;
}
namespace anywhere {
class HostAnywhere;
}

namespace host {

struct HostVideo;
class HostAgent;
class HostUpdates;
class HostLiveActivity;

struct LidSessionNeeds {
  platform::system_dbus::SystemdHelperService& helperService;
  platform::system_dbus::PowerHelperClient& powerHelper;
  platform::UserDefaults& defaults;
  Timers& timers;
  Executor executor;
  app::SystemProbes& probes;
};

Later<app::LidSessionController> wireLidSession(const LidSessionNeeds& needs);

struct PermissionsNeeds {
  Executor executor;
  // In a Wayland session, the portal's; it outlives the permissions.
  platform::wayland::PortalPermissionChecks* portalChecks;
  platform::system_dbus::X11PermissionChecks& permissionChecks;
  Executor worker;
};

Later<app::PermissionsViewModel> wirePermissions(const PermissionsNeeds& needs);

struct LaunchAtLoginNeeds {
  app::AutostartLoginItem& loginItem;
  platform::UserDefaults& defaults;
  Executor executor;
};

Later<app::LaunchAtLoginModel> wireLaunchAtLogin(const LaunchAtLoginNeeds& needs);

// The host's hold on the display, over the X display's screensaver.
struct IdleHold {
  Later<app::IdleAssertionBackendFor<platform::x11::DisplayIdleAssertion>> backend;
  Later<app::IdleAssertion> idle;
};

struct IdleHoldNeeds {
  platform::x11::DisplayIdleAssertion& displayIdle;
  Timers& timers;
  Executor executor;
};

IdleHold makeIdleAssertion(const IdleHoldNeeds& needs);

// Phones whose video streams keep the display awake; `streamingPhones` is
// the root's record of them.
struct IdleAssertionNeeds {
  session::HostSessionManager& session;
  Executor executor;
  const Shared<session::HostSessionManager>& sessionHolder;
  const Later<app::IdleAssertion>& idle;
  std::set<protocol::Uuid>& streamingPhones;
};

void wireIdleAssertion(const IdleAssertionNeeds& needs);

// The system's sleep, wake, lock and power, and the host's own hold
// against idle sleep; `publish` sends the machine's status.
struct SystemStateNeeds {
  Executor executor;
  Timers& timers;
  platform::system_dbus::LogindIdleInhibitor& inhibitor;
  platform::system_dbus::SystemBusWatch& notifications;
  app::SystemProbes& probes;
  std::function<void()> publish;
  const Shared<session::HostSessionManager>& session;
  const Later<HostVideo>& video;
  const Later<HostAgent>& agent;
  const Shared<anywhere::HostAnywhere>& anywhere;
  const Later<HostUpdates>& updates;
  const Later<HostLiveActivity>& liveActivity;
  const bool& ended;
};

struct SystemState {
  Later<app::SystemAvailabilityKeeper> availability;
  Later<app::SystemStateWatch> systemWatch;
};

SystemState wireSystemState(const SystemStateNeeds& needs);

void noteUnwatchedSystem(const platform::system_dbus::SystemBusWatch& notifications);

}  // namespace host
