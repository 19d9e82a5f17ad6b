/*
 * Lists the running applications for phones, reusing the last list only while something announces
 * changes to it.
 */
#include "session/desktop_pushes.hpp"

namespace session {

protocol::RunningApplicationsPayload DesktopPushes::runningApplications() {
  if (!applications_) return {};
  if (listed_) return *listed_;
  protocol::RunningApplicationsPayload list{input::listRunningApplications(*applications_, hostIdentifier_)};
  if (followed_) listed_ = list;
  return list;
}

}  // namespace session
