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
struct ReviewPairingScene;
}
namespace session {
class HostSessionManager;
}

namespace host {

class HostAccount;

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
// After the session manager.
struct ReviewWindowAttachNeeds {
  review::ReviewPairingWindow& window;
  const Shared<session::HostSessionManager>& session;
};

void attachReviewWindow(const ReviewWindowAttachNeeds& needs);

// What the "Review Pairing" window is built with; the account is read when
// the window asks for its email.
struct ReviewSceneNeeds {
  const Shared<review::ReviewPairingWindow>& window;
  const Later<HostAccount>& account;
  const Shared<session::HostSessionManager>& session;
  Executor executor;
};

review::ReviewPairingScene reviewScene(const ReviewSceneNeeds& needs);

}  // namespace host
