#pragma once
// The host program in a real headless GNOME desktop of the test's own, for
// the tests and the benchmark alike: the desktop, a Wayland client of the
// test's own that paints the screen one colour (or a new colour every
// frame) and writes down what reaches it, and the owner's answer to the
// portal's dialog once the host asked.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "e2e_wayland/desktop_host.hpp"
#include "e2e_wayland/phone_status.hpp"
#include "support/child_process.hpp"
#include "support/portal/gnome_session.hpp"
#include "support/text_file.hpp"
#include "support/wait_for.hpp"

namespace e2e_wayland {

class GnomeHost : public HostInDesktop {
 protected:
  // Empty once the desktop serves and the painter's window has the focus;
  // otherwise why not (`gnome_.missingProgram()` says whether to skip).
  // `animated`: the painter paints a new colour every frame.
  std::string startDesktop(int width, int height, bool animated = false) {
    using namespace std::chrono_literals;
    const auto failed = gnome_.start(width, height);
    if (!failed.empty()) return failed;
    gnome_.enter(environment_);
    launchPainter(gnome_, animated);
    // The seat has a keyboard once a virtual one typed (its first key is
    // lost); then the painter's window has the focus, and the portal's
    // dialog takes it from there when it opens.
    if (!testsupport::waitFor([&] { return gnome_.press({"42"}) && heard("focus in"); }, 20s))
      return "the painter's window never had the focus: " + events();
    return {};
  }

  // Starts the host, answers the portal's dialog once the host asked, and
  // returns the phone once the rows read `input` (and the screen allowed).
  std::unique_ptr<phone::TestPhone> startAndShare(bool allowRemoteInteraction) {
    using namespace std::chrono_literals;
    auto phone = startAndAuthenticate();
    if (!phone) return nullptr;
    // The dialog takes the focus from the painter's window when it opens.
    if (!testsupport::waitFor([&] { return heard("focus out"); }, 20s)) return nullptr;
    auto rows = [&](const protocol::MacStatusPayload& s) {
      return s.screenRecording && s.accessibility == allowRemoteInteraction;
    };
    // A dialog that holds the focus is answered whatever the first status
    // said: until it goes, the phone's clicks land on it.
    if (firstStatus_ && firstStatus_->screenRecording && !dialogHoldsTheFocus())
      return rows(*firstStatus_) ? std::move(phone) : nullptr;
    // Until the dialog has shown and taken the keys; each try types it all,
    // but only while the dialog holds the focus: once it has given the focus
    // back it has gone, and a busy host may just be slow to say so, so keys
    // typed then would reach the painter. The phone's clicks land where the
    // dialog was until it has gone.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (dialogHoldsTheFocus() && !gnome_.share(allowRemoteInteraction)) return nullptr;
      if (auto status = statusWhen(*phone, [](const auto& s) { return s.screenRecording; }, 5s)) {
        if (!testsupport::waitFor([&] { return !dialogHoldsTheFocus(); }, 20s)) return nullptr;
        return rows(*status) ? std::move(phone) : nullptr;
      }
    }
    return nullptr;
  }

  // The painter last lost the focus, to the portal's dialog.
  bool dialogHoldsTheFocus() const {
    const auto seen = events();
    const auto lost = seen.rfind("focus out\n");
    const auto back = seen.rfind("focus in\n");
    return lost != std::string::npos && (back == std::string::npos || back < lost);
  }

  testsupport::GnomeSession gnome_;
};

}  // namespace e2e_wayland
