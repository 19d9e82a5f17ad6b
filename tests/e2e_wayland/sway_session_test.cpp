// The host program in a real headless wlroots desktop: sway on a headless
// output, the desktop portal with its wlroots backend (screen cast only, its
// output chooser answering by configuration), PipeWire and WirePlumber on a
// bus and runtime folder of the test's own, all of it and the host as the
// desktop account where the tests run as root. A Wayland client of the
// test's own paints the screen one colour and writes down what reaches it.
// That portal casts only where sway has a DRM render node (hasRenderNode);
// without one, what its users get is tested instead.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e_wayland/desktop_host.hpp"
#include "e2e_wayland/phone_status.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "support/portal/sway_session.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using e2e_wayland::statusWhen;
using protocol::ProtocolMessage;

class HostInSway : public e2e_wayland::HostInDesktop {
 protected:
  void SetUp() override {
    enterDesktop(sway_);
    if (IsSkipped() || HasFatalFailure()) return;
    // A seat without devices gives no window the focus.
    ASSERT_TRUE(testsupport::waitFor([&] { return heard("shown"); }, 20s)) << events();
  }

  // The phone once the rows read the screen allowed; the wlroots portal
  // asks nobody.
  std::unique_ptr<phone::TestPhone> startScreenOnly() {
    auto phone = startAndAuthenticate();
    if (!phone) return nullptr;
    if (firstStatus_ && firstStatus_->screenRecording) {
      rows_ = *firstStatus_;
      return phone;
    }
    auto rows = statusWhen(*phone, [](const auto& s) { return s.screenRecording; }, 15s);
    if (!rows) return nullptr;
    rows_ = *rows;
    return phone;
  }

  testsupport::SwaySession sway_;
  protocol::MacStatusPayload rows_{};
};

constexpr const char* noRenderNode =
    "no DRM render node here: xdg-desktop-portal-wlr 0.7 starts no cast without the DMA-BUF format wlroots offers "
    "only from one";

TEST_F(HostInSway, WithoutARenderNodeThePortalStartsNoCastAndThePhoneHearsNeitherHalfIsAllowed) {
  if (testsupport::hasRenderNode()) GTEST_SKIP() << "this machine has a render node; the cast itself is tested";
  auto phone = startAndAuthenticate();
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return log().find("The desktop portal gave no session") != std::string::npos; }, 15s))
      << log();
  EXPECT_NE(log().find("remote input is refused"), std::string::npos) << log();
  ASSERT_TRUE(firstStatus_);
  EXPECT_FALSE(firstStatus_->screenRecording);
  EXPECT_FALSE(firstStatus_->accessibility);
  auto video = openLink(*phone, protocol::ChannelPurpose::video);
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  phone::watchVideo(*video, decoder, seen, 5s, [&] { return !seen.errors.empty(); });
  ASSERT_EQ(seen.errors.size(), 1u) << log();
  EXPECT_EQ(seen.errors.front(),
            "Screen Recording isn\u2019t allowed for Sorvell yet. Grant it in the Permissions tab, then reconnect.");
  EXPECT_EQ(decoder.pictures(), 0);
  expectTextRefused(*phone, {protocol::Uuid::random(), 1, protocol::KeyboardInputPayload::Text{"a"}});
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInSway, TheScreenAloneIsSharedAndThePhonesInputIsRefusedAsWithoutAccessibility) {
  if (!testsupport::hasRenderNode()) GTEST_SKIP() << noRenderNode;
  auto phone = startScreenOnly();
  ASSERT_TRUE(phone) << log();
  EXPECT_TRUE(rows_.screenRecording);
  EXPECT_FALSE(rows_.accessibility);
  EXPECT_NE(log().find("Screen only through the desktop portal"), std::string::npos) << log();
  EXPECT_EQ(log().find("Screen and input through the desktop portal"), std::string::npos) << log();

  expectThePaintedColour(*phone);

  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  expectTextRefused(*phone, {protocol::Uuid::random(), 1, protocol::KeyboardInputPayload::Text{"a"}});
  EXPECT_FALSE(heard("press 1 640 360")) << events();
  EXPECT_FALSE(heard("text a")) << events();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInSway, ACompositorThatIsKilledEndsTheCaptureAndTurnsTheRows) {
  if (!testsupport::hasRenderNode()) GTEST_SKIP() << noRenderNode;
  auto phone = startScreenOnly();
  ASSERT_TRUE(phone) << log();
  expectAKilledCompositorEndsTheCapture(*phone, [&] { sway_.killCompositor(); });
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
