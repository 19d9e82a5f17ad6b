#pragma once
// Screen recording on X11: the display opens and one grab of the root window
// succeeds. Synthesised input: the display offers XTest.
#include <string>

#include "app/permissions_model.hpp"

namespace platform::system_dbus {

// $DISPLAY's display; a failed grab is reported by the result, never by the
// process-wide X error handler.
bool x11ScreenCaptureAllowed();

// The Linux side of the permissions model: X11 asks for no grant, so the
// requests and the settings pane do nothing.
class X11PermissionChecks final : public app::PermissionChecks {
 public:
  bool screenCaptureAllowed() override { return x11ScreenCaptureAllowed(); }
  void requestScreenCapture() override {}
  bool processTrusted() override;
  void promptForTrust() override {}
  void openURL(const std::string&) override {}
};

}  // namespace platform::system_dbus
