// The start of the host's main: the probe mode comes before anything else.
#include "app/screen_recording_probe.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"

int main(int argc, char** argv) {
  app::ScreenRecordingProbe::screenRecordingProbeMode(argc, argv, platform::system_dbus::x11ScreenCaptureAllowed);
  return 2;  // not in probe mode
}
