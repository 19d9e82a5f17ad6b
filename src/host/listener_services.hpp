#pragma once
// The phone listener, its advertising and its start: what the steps read
// and build.
#include "host/root_step.hpp"

namespace session {
class HostSessionManager;
class AsioListenerFactory;
class ServiceDiscovery;
class IncomingConnections;
class ListenerUpkeep;
class RemoteAccessEnforcement;
class KeychainSessionTrustStore;
}  // namespace session
namespace anywhere {
class CachedInterfaceList;
class HostAnywhere;
}  // namespace anywhere
namespace app {
class SystemAvailabilityKeeper;
class LidSessionController;
}  // namespace app
namespace files {
class PeerProfileStore;
}

namespace platform::x11input {
class X11DesktopInput;
}

namespace host {

struct TestSettings;
class NetworkPathTap;
using platform::x11input::X11DesktopInput;
class LockScreenSignInService;
using session::KeychainSessionTrustStore;
class HostAccount;
class HostAgent;
struct HostVideo;

struct ListenerNeeds {
  Executor executor;
  Timers& timers;
  const TestSettings& test;
  session::HostSessionManager& session;
  session::AsioListenerFactory& listeners;
  session::ServiceDiscovery& discovery;
  anywhere::CachedInterfaceList& cachedInterfaces;
  NetworkPathTap& pathTap;
  const Shared<session::HostSessionManager>& sessionHolder;
  const Later<app::SystemAvailabilityKeeper>& availability;
  const Later<app::LidSessionController>& lidSession;
  const Later<HostVideo>& video;
  const Shared<session::RemoteAccessEnforcement>& remoteAccess;
  const Shared<LockScreenSignInService>& lockScreen;
  const Shared<anywhere::HostAnywhere>& anywhere;
  const Later<X11DesktopInput>& desktopInput;
  const bool& ended;
};

struct Listener {
  Shared<session::IncomingConnections> incoming;
  Shared<session::ListenerUpkeep> upkeep;
};

Listener wireListener(const ListenerNeeds& needs);

struct ListeningNeeds {
  const KeychainSessionTrustStore& trustedDevices;
  files::PeerProfileStore& profiles;
  HostAccount& account;
  session::ListenerUpkeep& upkeep;
  anywhere::HostAnywhere& anywhere;
  session::HostSessionManager& session;
  HostAgent& agent;
};

void startListening(const ListeningNeeds& needs);

}  // namespace host
