#pragma once
// What the session pushes to phones that no other service provides: the
// desktop's running applications (none without a display) and the
// reachability controller's update.
#include <optional>
#include <string>

#include "anywhere/reachability_controller.hpp"
#include "input/running_applications.hpp"
#include "session/session_services.hpp"

namespace session {

class DesktopPushes final : public PushSources {
 public:
  // `applications` none: no display, so the list is empty.
  DesktopPushes(input::RunningApplicationsSource* applications, std::string hostIdentifier)
      : applications_(applications), hostIdentifier_(std::move(hostIdentifier)) {}
  // On the host executor, as the display's connection is.
  protocol::RunningApplicationsPayload runningApplications() override;
  void applicationsChanged() override { listed_.reset(); }
  std::optional<protocol::ReachabilityUpdatePayload> currentReachability() override {
    return reachability_.currentUpdate();
  }
  // Something announces each change of the applications (applicationsChanged),
  // so a list stays good until the next: each phone that connects gets it
  // without a round of requests to the display server per window.
  void followChanges() { followed_ = true; }

 private:
  anywhere::ReachabilityController reachability_;
  input::RunningApplicationsSource* applications_;
  std::string hostIdentifier_;
  bool followed_ = false;
  std::optional<protocol::RunningApplicationsPayload> listed_;
};

}  // namespace session
