#pragma once
// Remote input and lock-screen sign-in: what the steps read and build.
#include <chrono>
#include <functional>
#include <optional>

#include "host/root_step.hpp"

namespace platform::wayland {
class PortalDesktop;
class PortalPermissionChecks;
class PortalSessionOpener;
class PortalDesktopInput;
}  // namespace platform::wayland
namespace platform::dbus {
class LogindPowerControl;
}
namespace platform::x11input {
class X11WorkspaceWatch;
class X11DesktopInput;
}
namespace agent {
class AgentActivityMonitor;
}
namespace app {
class SystemStateWatch;
class SystemAvailabilityKeeper;
class SignInKeyboard;
class SessionLockState;
class PermissionsViewModel;
class SystemProbes;
class LidSessionController;
}  // namespace app
namespace files {
class PeerProfileStore;
}
namespace session {
class HostSessionManager;
class RemoteInputPath;
class LockerKeyboardProbe;
class RemoteAccessEnforcement;
struct SessionServices;
class KeychainSessionTrustStore;
class DesktopPushes;
class SessionInputPathHost;
}  // namespace session

namespace host {

using platform::x11input::X11DesktopInput;
using platform::wayland::PortalDesktopInput;
using session::DesktopPushes;
class ProfileOnlySession;
using session::KeychainSessionTrustStore;
class LockScreenSignInService;
using session::SessionInputPathHost;
class HostAgent;
struct HostPortal;

// In a Wayland session: the portal's desktop behind capture and input. Its
// session is asked for at start and again on each press of a permission
// row's button after a refusal or revocation; `publish` sends the machine's
// status once the portal answered.
struct PortalNeeds {
  Executor executor;
  Timers& timers;
  const Later<app::PermissionsViewModel>& permissions;
  const bool& ended;
  std::function<void()> publish;
};

// The desktop, what it granted, the input over it, and the opener that asks
// the portal away from the host thread. They end in the reverse of this
// order; what asks the portal later holds them weakly, so it finds none
// once they ended.
struct HostPortal {
  Later<platform::wayland::PortalDesktop> desktop;
  Later<platform::wayland::PortalPermissionChecks> checks;
  Later<platform::dbus::LogindPowerControl> power;
  Later<PortalDesktopInput> input;
  Later<platform::wayland::PortalSessionOpener> opener;
};

Shared<HostPortal> wirePortal(const PortalNeeds& needs);

struct RemoteInputNeeds {
  Executor executor;
  Timers& timers;
  // None outside a Wayland session.
  PortalDesktopInput* portalInput;
  const Shared<KeychainSessionTrustStore>& trustedDevices;
  session::SessionServices& services;
  const Shared<agent::AgentActivityMonitor>& activity;
  const Later<files::PeerProfileStore>& profiles;
  const Later<app::SystemStateWatch>& systemWatch;
  const Shared<session::HostSessionManager>& session;
  const Later<app::SystemAvailabilityKeeper>& availability;
  const bool& ended;
};

// Remote input over the portal's desktop or else the X display, and the
// phones' applications; names and pictures without either.
struct RemoteInput {
  Later<X11DesktopInput> desktopInput;
  Shared<session::RemoteInputPath> input;
  Shared<DesktopPushes> pushes;
  Shared<ProfileOnlySession> profileOnly;
  Later<app::SignInKeyboard> signInKeyboard;
  Later<session::LockerKeyboardProbe> locker;
};

RemoteInput wireRemoteInput(const RemoteInputNeeds& needs);

// Lock-screen sign-in over the keyboard and locker probe of remote input.
struct LockScreenNeeds {
  Executor executor;
  Timers& timers;
  app::SessionLockState& sessionLock;
  app::SignInKeyboard& keyboard;
  session::LockerKeyboardProbe& locker;
  Shared<session::RemoteAccessEnforcement> remoteAccess;
  app::SystemProbes& probes;
  std::optional<std::chrono::seconds> relockWait;
  session::SessionServices& services;
  const Later<X11DesktopInput>& desktopInput;
  const Shared<HostPortal>& portal;
  const Shared<session::RemoteInputPath>& input;
  const Later<app::PermissionsViewModel>& permissions;
  const Later<app::LidSessionController>& lidSession;
};

Shared<LockScreenSignInService> wireLockScreen(const LockScreenNeeds& needs);

struct RemoteInputAttachNeeds {
  session::HostSessionManager& session;
  const Shared<session::HostSessionManager>& sessionHolder;
  const Shared<session::RemoteInputPath>& input;
  const Shared<LockScreenSignInService>& lockScreen;
  const Shared<session::RemoteAccessEnforcement>& remoteAccess;
  const Shared<KeychainSessionTrustStore>& trustedDevices;
  const Later<app::LidSessionController>& lidSession;
  const Later<HostAgent>& agent;
  const bool& ended;
};

Shared<SessionInputPathHost> attachRemoteInput(const RemoteInputAttachNeeds& needs);

// Applications starting, quitting or coming forward; none without the X display's input.
struct WorkspaceNeeds {
  Executor executor;
  X11DesktopInput* desktopInput;
  DesktopPushes* pushes;
  const Shared<session::HostSessionManager>& session;
  const bool& ended;
};

Later<platform::x11input::X11WorkspaceWatch> wireWorkspace(const WorkspaceNeeds& needs);

}  // namespace host
