#pragma once
// The pairing code, its requests and the store-review pairing window: what
// the steps read and build.
#include <chrono>
#include <functional>
#include <optional>

#include "host/root_step.hpp"

namespace pairing {
class PairingCoordinator;
class PairingRequestCenter;
class HostPairingAuthority;
}  // namespace pairing
namespace review {
class ReviewPairingWindow;
}
namespace session {
class HostSessionManager;
}

namespace host {

// Before the session manager.
struct PairingNeeds {
  Executor executor;
  Timers& timers;
  std::optional<std::chrono::seconds> codeLifetime;
  // Empty until the window exists.
  const std::function<void()>& bringMainWindowForward;
};

struct Pairing {
  Later<pairing::PairingCoordinator> coordinator;
  Later<pairing::PairingRequestCenter> requests;
  Shared<pairing::HostPairingAuthority> authority;
};

Pairing wirePairing(const PairingNeeds& needs);
Shared<review::ReviewPairingWindow> wireReviewWindow(Timers& timers);
void attachReviewWindow(review::ReviewPairingWindow& window, const Shared<session::HostSessionManager>& session);

}  // namespace host
