#pragma once
// What the window shows and the phones' status report hear: what the steps
// read and build.
#include <optional>
#include <string>

#include "anywhere/host_anywhere.hpp"
#include "host/root_step.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"

namespace platform {
class UserDefaults;
}
namespace platform::lockscreenx11 {
class X11DisplayPower;
}
namespace platform::netlink {
class SystemInterfaceList;
class NetlinkPathMonitor;
}  // namespace platform::netlink
namespace app {
class SystemAvailabilityKeeper;
class PermissionsViewModel;
class LaunchAtLoginModel;
class SystemStateWatch;
class StateAdapter;
}  // namespace app
namespace files {
class PeerProfileStore;
}
namespace session {
class HostSessionManager;
class ServiceDiscovery;
class KeychainSessionTrustStore;
}  // namespace session

namespace host {

using session::KeychainSessionTrustStore;
class HostAccount;
class HostAgent;
class SessionStateSources;

struct WindowStateNeeds {
  Executor executor;
  Timers& timers;
  const KeychainSessionTrustStore& trustedDevices;
  pairing::PairingCoordinator& coordinator;
  pairing::PairingRequestCenter& requests;
  const app::SystemAvailabilityKeeper& availability;
  // None without a profile store.
  files::PeerProfileStore* profiles;
  app::PermissionsViewModel& permissions;
  app::LaunchAtLoginModel& launchAtLogin;
  app::SystemStateWatch& systemWatch;
  platform::UserDefaults& defaults;
  anywhere::CachedInterfaceList& cachedInterfaces;
  const Shared<session::HostSessionManager>& session;
  const Later<HostAccount>& account;
  const Shared<anywhere::HostAnywhere>& anywhere;
  const Later<HostAgent>& agent;
  const Later<platform::lockscreenx11::X11DisplayPower>& displayPower;
  const Later<session::ServiceDiscovery>& discovery;
};

struct WindowState {
  Later<SessionStateSources> uiSources;
  Later<app::StateAdapter> ui;
};

WindowState wireWindowState(const WindowStateNeeds& needs);

// Each change of what the window shows reaches it: the network, the
// session, the profiles and the agent; then pairing; then Anywhere. The
// first gives the window's own view of the network.
struct WindowSourcesNeeds {
  Executor executor;
  platform::netlink::SystemInterfaceList& interfaces;
  session::HostSessionManager& session;
  // None without a profile store or an agent.
  files::PeerProfileStore* profiles;
  HostAgent* agent;
  const Later<app::StateAdapter>& ui;
};

Later<platform::netlink::NetlinkPathMonitor> followWindowSources(const WindowSourcesNeeds& needs);

template <typename T>
using Watch = typename pairing::Published<T>::Subscription;

struct PairingWatches {
  Watch<std::optional<pairing::PairingCoordinator::Outcome>> outcome;
  Watch<std::optional<std::string>> code;
  Watch<std::optional<pairing::PairingCoordinator::Time>> expiry;
  Watch<std::optional<pairing::PairingRequestCenter::Phase>> request;
};

struct PairingWatchNeeds {
  pairing::PairingCoordinator& coordinator;
  pairing::PairingRequestCenter& requests;
  const Later<app::StateAdapter>& ui;
};

PairingWatches followPairing(const PairingWatchNeeds& needs);

struct AnywhereWatchNeeds {
  anywhere::HostAnywhere& anywhere;
  Executor executor;
  const Later<app::StateAdapter>& ui;
  const Shared<session::HostSessionManager>& session;
  const bool& ended;
};

struct AnywhereWatches {
  Watch<anywhere::HostAnywhere::Status> status;
  Watch<anywhere::AnywherePreferenceRead> preference;
  Watch<std::optional<anywhere::HostAnywhere::Linking>> linking;
  Watch<std::optional<std::string>> error;
};

AnywhereWatches followAnywhere(const AnywhereWatchNeeds& needs);

// The review window's eligibility asked for again, while the session manager lives.
boost::asio::awaitable<void> refreshReviewStatus(std::weak_ptr<session::HostSessionManager> weak);

}  // namespace host
