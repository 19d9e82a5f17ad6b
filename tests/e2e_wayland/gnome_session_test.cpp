// The host program in a real headless GNOME desktop: mutter on a virtual
// monitor, the desktop portal with its GNOME backend, PipeWire and
// WirePlumber on a bus and runtime folder of the test's own. The portal's
// own dialog is answered by typing into it through mutter's remote-desktop
// API; a Wayland client of the test's own paints the screen one colour and
// writes down what reaches it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_wayland/gnome_host.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using e2e_wayland::statusWhen;
using protocol::ProtocolMessage;

using e2e_wayland::paintedBlue;
using e2e_wayland::paintedGreen;
using e2e_wayland::paintedRed;

class HostInGnome : public e2e_wayland::GnomeHost {
 protected:
  void SetUp() override {
    const auto failed = startDesktop(1280, 720);
    if (gnome_.missingProgram()) GTEST_SKIP() << failed;
    ASSERT_TRUE(failed.empty()) << failed;
  }
};

TEST_F(HostInGnome, ThePhoneSeesThePaintedScreenAndItsClicksScrollsAndTextReachAWaylandClient) {
  auto phone = startAndShare(true);
  ASSERT_TRUE(phone) << log();
  expectThePaintedColour(*phone);
  expectInputReachesThePainter(*phone);
  EXPECT_TRUE(stopsCleanly()) << log();
}

// GNOME sends the cursor beside the picture: a phone that does not draw the
// pointer sees it drawn in where the phone put it, over the painted colour.
TEST_F(HostInGnome, APhoneThatDoesNotDrawThePointerSeesItInThePicture) {
  auto phone = startAndShare(true);
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{0.25, 0.25}, protocol::MouseButton::left, 1, std::nullopt})));
  ASSERT_TRUE(testsupport::waitFor([&] { return heard("press 1 320 180"); }, 10s)) << events() << log();
  auto video = openLink(*phone, protocol::ChannelPurpose::video);
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  // The pixels just below and right of the hot spot, where an arrow's body
  // is, against the painted colour.
  auto differs = [&] {
    if (decoder.pictures() == 0) return 0;
    int most = 0;
    for (int dy = 2; dy <= 14; dy += 2)
      for (int dx = 1; dx <= 6; ++dx) {
        const auto c = decoder.colourAt((320 + dx + 0.5) / 1280.0, (180 + dy + 0.5) / 720.0);
        if (c) most = std::max(most, std::abs(c->r - paintedRed) + std::abs(c->g - paintedGreen) + std::abs(c->b - paintedBlue));
      }
    return most;
  };
  phone::watchVideo(*video, decoder, seen, 10s, [&] { return differs() > 150; });
  EXPECT_GT(differs(), 150) << "no pointer drawn\n" << log();
  // Far from the pointer the picture is the painted colour alone.
  const auto far = decoder.colourAt(0.75, 0.75);
  ASSERT_TRUE(far);
  EXPECT_NEAR(far->r, paintedRed, 12);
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
