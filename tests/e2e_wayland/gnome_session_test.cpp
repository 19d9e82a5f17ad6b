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

  // The acknowledgement of item `sequence` of a keyboard stream.
  static std::optional<protocol::KeyboardAckPayload> ackFor(phone::TestPhone& phone, std::uint64_t sequence) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      auto message = phone.receiveSealed(500ms);
      if (!message || message->kind != protocol::MessageKind::keyboardAck) continue;
      auto ack = message->payloadAs<protocol::KeyboardAckPayload>();
      if (ack && ack->sequence == sequence) return *ack;
    }
    return std::nullopt;
  }

  // The colour at the middle of the first picture the phone decodes.
  std::optional<phone::Rgb> middleColour(phone::TestPhone& control) {
    auto video = openLink(control, protocol::ChannelPurpose::video);
    if (!video) return std::nullopt;
    phone::VideoDecoder decoder;
    phone::WatchedVideo seen;
    phone::watchVideo(*video, decoder, seen, 10s, [&] { return decoder.pictures() > 0; });
    if (decoder.pictures() == 0) return std::nullopt;
    return decoder.colourAt(0.5, 0.5);
  }
};

TEST_F(HostInGnome, ThePhoneSeesThePaintedScreenAndItsClicksScrollsAndTextReachAWaylandClient) {
  auto phone = startAndShare(true);
  ASSERT_TRUE(phone) << log();
  const auto colour = middleColour(*phone);
  ASSERT_TRUE(colour) << log();
  EXPECT_NEAR(colour->r, paintedRed, 12);
  EXPECT_NEAR(colour->g, paintedGreen, 12);
  EXPECT_NEAR(colour->b, paintedBlue, 12);

  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  EXPECT_TRUE(testsupport::waitFor([&] { return heard("press 1 640 360") && heard("release 1"); }, 10s))
      << events() << log();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(phone->sendSealed(ProtocolMessage::scroll({0, 10, std::nullopt})));
  EXPECT_TRUE(testsupport::waitFor([&] { return heard("scroll down"); }, 10s)) << events() << log();
  const auto stream = protocol::Uuid::random();
  ASSERT_TRUE(
      phone->sendSealed(ProtocolMessage::keyboardInput({stream, 1, protocol::KeyboardInputPayload::Text{"hello"}})));
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return events().find("text h\ntext e\ntext l\ntext l\ntext o\n") != std::string::npos; }, 10s))
      << events() << log();
  const auto typed = ackFor(*phone, 1);
  ASSERT_TRUE(typed) << log();
  EXPECT_EQ(typed->outcome, protocol::KeyboardAckPayload::Outcome{protocol::KeyboardAckPayload::Applied{}});

  // A letter the US map lacks is not typed, and the phone hears so.
  ASSERT_TRUE(
      phone->sendSealed(ProtocolMessage::keyboardInput({stream, 2, protocol::KeyboardInputPayload::Text{"\u00e9"}})));
  const auto refused = ackFor(*phone, 2);
  ASSERT_TRUE(refused) << log();
  EXPECT_EQ(refused->outcome,
            protocol::KeyboardAckPayload::Outcome{protocol::KeyboardAckPayload::ProtectedWindow{}});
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
  auto video = openLink(*phone, protocol::ChannelPurpose::video);
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  phone::watchVideo(*video, decoder, seen, 10s, [&] { return decoder.pictures() > 0; });
  ASSERT_GT(decoder.pictures(), 0) << log();

  gnome_.killCompositor();
  const auto turned = statusWhen(*phone, [](const auto& s) { return !s.screenRecording && !s.accessibility; }, 15s);
  EXPECT_TRUE(turned) << log();
  phone::watchVideo(*video, decoder, seen, 10s, [&] { return !seen.errors.empty(); });
  ASSERT_FALSE(seen.errors.empty()) << log();
  // The phone is told as when any capture stops, and the last picture is
  // not sent again as if the screen were still live.
  const auto frames = seen.sequences.size();
  phone::watchVideo(*video, decoder, seen, 3s);
  EXPECT_EQ(seen.sequences.size(), frames) << log();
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
