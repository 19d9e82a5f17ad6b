// The host program in a real headless GNOME desktop: mutter on a virtual
// monitor, the desktop portal with its GNOME backend, PipeWire and
// WirePlumber on a bus and runtime folder of the test's own. The portal's
// own dialog is answered by typing into it through mutter's remote-desktop
// API; a Wayland client of the test's own paints the screen one colour and
// writes down what reaches it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_wayland/desktop_host.hpp"
#include "e2e_wayland/phone_status.hpp"
#include "support/child_process.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "support/portal/gnome_session.hpp"
#include "support/text_file.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using e2e_wayland::statusWhen;
using protocol::ProtocolMessage;

class HostInGnome : public e2e_wayland::HostInDesktop {
 protected:
  void SetUp() override {
    enterDesktop(gnome_);
    if (IsSkipped() || HasFatalFailure()) return;
    // The seat has a keyboard once a virtual one typed (its first key is
    // lost); then the painter's window has the focus, and the portal's
    // dialog takes it from there when it opens.
    ASSERT_TRUE(testsupport::waitFor([&] { return gnome_.press({"42"}) && heard("focus in"); }, 20s)) << events();
  }

  // Starts the host, answers the portal's dialog once the host asked, and
  // returns the phone once the rows read `input` (and the screen allowed).
  std::unique_ptr<phone::TestPhone> startAndShare(bool allowRemoteInteraction) {
    auto phone = startAndAuthenticate();
    if (!phone) return nullptr;
    // The dialog takes the focus from the painter's window when it opens.
    if (!testsupport::waitFor([&] { return heard("focus out"); }, 20s)) return nullptr;
    auto rows = [&](const protocol::MacStatusPayload& s) {
      return s.screenRecording && s.accessibility == allowRemoteInteraction;
    };
    if (firstStatus_ && firstStatus_->screenRecording) return rows(*firstStatus_) ? std::move(phone) : nullptr;
    // Until the dialog has shown and taken the keys; each try types it all.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!gnome_.share(allowRemoteInteraction)) return nullptr;
      if (auto status = statusWhen(*phone, [](const auto& s) { return s.screenRecording; }, 5s))
        return rows(*status) ? std::move(phone) : nullptr;
    }
    return nullptr;
  }

  testsupport::GnomeSession gnome_;
};

TEST_F(HostInGnome, ThePhoneSeesThePaintedScreenAndItsClicksScrollsAndTextReachAWaylandClient) {
  auto phone = startAndShare(true);
  ASSERT_TRUE(phone) << log();
  expectThePaintedColour(*phone);
  expectInputReachesThePainter(*phone);
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInGnome, ShareWithoutRemoteInteractionIsAScreenOnlySessionThatSendsNoInput) {
  auto phone = startAndShare(false);
  ASSERT_TRUE(phone) << log();
  EXPECT_NE(log().find("Screen only through the desktop portal"), std::string::npos) << log();
  EXPECT_EQ(log().find("Screen and input through the desktop portal"), std::string::npos) << log();
  ASSERT_TRUE(middleColour(*phone)) << log();
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  ASSERT_TRUE(phone->answersPing(7)) << log();
  EXPECT_FALSE(heard("press 1 640 360")) << events();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInGnome, ACompositorThatIsKilledEndsTheCaptureAndTurnsTheRows) {
  auto phone = startAndShare(true);
  ASSERT_TRUE(phone) << log();
  expectAKilledCompositorEndsTheCapture(*phone, [&] { gnome_.killCompositor(); });
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInGnome, AHostToldToQuitWhileTheCompositorHangsEndsWithinItsLimit) {
  auto phone = startAndShare(true);
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(middleColour(*phone)) << log();
  gnome_.freezeCompositor();
  // Input now waits on a compositor that answers nothing.
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
