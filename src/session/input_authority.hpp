#pragma once
// Which phones may give input, decided again when a route, the screen lock
// or the agent's task authority changes; held back while an agent line is
// being applied, and decided once after it.
#include <memory>
#include <string>

#include "session/link_book.hpp"

namespace agent {
class AgentActivityMonitor;
}

namespace session {

class InputSession;
class RemoteAccessEnforcement;
class SessionTrustStore;

class InputAuthority {
 public:
  struct Needs {
    std::shared_ptr<InputSession> input;
    std::shared_ptr<RemoteAccessEnforcement> remoteAccess;
    std::shared_ptr<SessionTrustStore> trustedDevices;
    std::shared_ptr<agent::AgentActivityMonitor> activity;
    // The system's screen-lock state at construction.
    bool screenLocked = false;
  };

  // The phones that hold a route are the ones `routes` holds, read at each
  // decision.
  InputAuthority(Needs needs, const LinkBook::ControlRoutes& routes);

  bool screenLocked() const { return screenLocked_; }
  void reevaluate();
  void setDeferring(bool deferring) { deferring_ = deferring; }
  void screenLockChanged(bool locked);
  // The agent activity monitor's authority changed.
  void authorityChanged();
  void agentActivityLine(const std::string& line);

 private:
  Needs needs_;
  const LinkBook::ControlRoutes& routes_;
  bool screenLocked_ = false;
  bool deferring_ = false;
  // The monitor reported a change while authority was held back.
  bool pending_ = false;
};

}  // namespace session
