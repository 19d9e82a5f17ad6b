/*
 * Asks the probe for three answers in turn; a request follows only a failed preflight, and a
 * host-managed launcher neither prompts nor requests.
 */
#include "launcher/permission_probe.hpp"

namespace launcher {

PermissionAnswers probePermissions(PermissionProbe& probe, bool hostManaged) {
  PermissionAnswers answers;
  answers.accessibility = probe.accessibilityTrusted(!hostManaged);
  answers.screenRecording = probe.screenCapturePreflight() || (!hostManaged && probe.screenCaptureRequest());
  answers.postEvents = probe.postEventPreflight() || (!hostManaged && probe.postEventRequest());
  return answers;
}

}  // namespace launcher
