#pragma once
// The launcher's check of what the desktop lets the agent do. A prompt or a
// request is made only when the launcher was not started by the host.
namespace launcher {

class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;
  virtual bool accessibilityTrusted(bool prompt) = 0;
  virtual bool screenCapturePreflight() = 0;
  virtual bool screenCaptureRequest() = 0;
  virtual bool postEventPreflight() = 0;
  virtual bool postEventRequest() = 0;
};

struct PermissionAnswers {
  bool accessibility = false;
  bool screenRecording = false;
  bool postEvents = false;
};

PermissionAnswers probePermissions(PermissionProbe& probe, bool hostManaged);

}  // namespace launcher
