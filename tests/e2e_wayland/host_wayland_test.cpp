// The host program in a Wayland session: the desktop portal of the tests
// approves (or refuses) its session, a PipeWire daemon of the test's own
// serves a painted pattern, and a trusted test phone decodes the pattern,
// clicks, scrolls and types through the portal's notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "e2e_wayland/phone_status.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "support/portal/portal_desktop.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using e2e_wayland::statusWhen;
using protocol::ProtocolMessage;

constexpr const char* tokenService = "com.mactavrin.desktopportal";
constexpr const char* tokenAccount = "remote-desktop-restore-token";

class HostInWaylandSession : public e2e_input::HostFixture {
 protected:
  void SetUp() override { answerAs(testsupport::TestPortal::Desktop{}); }
  // The portal answers as `desktop` from now on (a fresh one).
  void answerAs(testsupport::TestPortal::Desktop desktop) {
    desktop_.reset();
    desktop_.emplace();
    const auto failed = desktop_->start(desktop);
    ASSERT_TRUE(failed.empty()) << failed;
    environment_.erase("DISPLAY");
    desktop_->enter(environment_);
  }

  std::optional<std::string> keptToken() {
    security::KeychainStore store(tokenService, std::nullopt, keychain_);
    auto item = store.read(tokenAccount);
    if (!item || !*item) return std::nullopt;
    return std::string((*item)->begin(), (*item)->end());
  }

  // A second connection of the same phone, authenticated for video.
  std::unique_ptr<phone::TestPhone> openVideoLink(phone::TestPhone& control) {
    return openLink(control, protocol::ChannelPurpose::video);
  }

  // The notifications without the pointer motion that leads each click,
  // runs of discrete scroll steps summed up as "scroll <axis> <steps>".
  std::vector<std::string> actions() {
    std::vector<std::string> kept;
    int axis = -1;
    int steps = 0;
    auto flush = [&] {
      if (axis >= 0) kept.push_back("scroll " + std::to_string(axis) + " " + std::to_string(steps));
      axis = -1;
      steps = 0;
    };
    for (const auto& line : desktop_->portal->notifications()) {
      if (line.rfind("NotifyPointerMotionAbsolute", 0) == 0) continue;
      int a = 0;
      int n = 0;
      if (std::sscanf(line.c_str(), "NotifyPointerAxisDiscrete %d %d", &a, &n) == 2) {
        if (axis != a) flush();
        axis = a;
        steps += n;
        continue;
      }
      flush();
      kept.push_back(line);
    }
    flush();
    return kept;
  }


  // Whether the rows of the phone's first status, or of one after it, read
  // the portal's grant: the portal answers while the host already serves.
  bool rowsReadTheGrant(phone::TestPhone& phone) {
    if (firstStatus_ && firstStatus_->screenRecording && firstStatus_->accessibility) return true;
    return statusWhen(
               phone, [](const protocol::MacStatusPayload& s) { return s.screenRecording && s.accessibility; }, 10s)
        .has_value();
  }

  // What a video link shows within `limit`: its pictures, or its refusal.
  struct Seen {
    int pictures = 0;
    std::vector<std::string> errors;
  };
  Seen watch(phone::TestPhone& control, std::chrono::milliseconds limit) {
    Seen out;
    auto video = openVideoLink(control);
    if (!video) return out;
    phone::VideoDecoder decoder;
    phone::WatchedVideo seen;
    phone::watchVideo(*video, decoder, seen, limit,
                      [&] { return !seen.errors.empty() || decoder.pictures() > 0; });
    out.pictures = decoder.pictures();
    out.errors = seen.errors;
    return out;
  }

  std::optional<testsupport::PortalDesktop> desktop_;
};

TEST_F(HostInWaylandSession, ThePhoneDecodesThePortalsStreamAsThePaintedBars) {
  auto control = startAndAuthenticate();
  ASSERT_TRUE(control) << log();
  EXPECT_EQ(desktop_->portal->dialogs(), 1) << log();
  // The permission rows read the portal's grant.
  ASSERT_TRUE(rowsReadTheGrant(*control)) << log();
  auto video = openVideoLink(*control);
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  phone::watchVideo(*video, decoder, seen, 4s);
  ASSERT_FALSE(seen.displayLists.empty()) << log();
  EXPECT_FALSE(seen.malformed);
  ASSERT_GE(decoder.pictures(), 1) << log();
  for (int bar = 0; bar < 4; ++bar) {
    SCOPED_TRACE(bar);
    const auto sample = decoder.colourAt((bar + 0.5) / 4.0, 0.5);
    ASSERT_TRUE(sample.has_value());
    EXPECT_NEAR(sample->r, testsupport::patternBars[bar].r, 40);
    EXPECT_NEAR(sample->g, testsupport::patternBars[bar].g, 40);
    EXPECT_NEAR(sample->b, testsupport::patternBars[bar].b, 40);
  }
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInWaylandSession, APhoneDrawingThePointerHearsTheShapeAndPlaceTheStreamsCursorMetadataGive) {
  auto control = startAndAuthenticate();
  ASSERT_TRUE(control) << log();
  ASSERT_TRUE(rowsReadTheGrant(*control)) << log();
  auto video = openVideoLink(*control);
  ASSERT_TRUE(video) << log();
  ASSERT_TRUE(video->sendSealed(ProtocolMessage::pointerOverlay()));
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  const protocol::Point at{testsupport::patternCursorX, testsupport::patternCursorY};
  auto placed = [&] {
    for (const auto& position : seen.positions)
      if (position.point == at) return true;
    return false;
  };
  phone::watchVideo(*video, decoder, seen, 6s, [&] { return !seen.shapes.empty() && placed(); });
  ASSERT_FALSE(seen.shapes.empty()) << log();
  const auto& shape = seen.shapes.front();
  const protocol::Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GT(shape.png.size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), shape.png.begin()));
  EXPECT_EQ(shape.size, (protocol::Size{testsupport::patternCursorSide, testsupport::patternCursorSide}));
  EXPECT_EQ(shape.hotSpot, (protocol::Point{testsupport::patternCursorHotX, testsupport::patternCursorHotY}));
  EXPECT_TRUE(placed()) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

// A phone that does not draw the pointer sees it drawn into the picture
// where the stream's cursor metadata puts it; once it draws the pointer
// itself the picture shows none.
TEST_F(HostInWaylandSession, ThePointerIsDrawnIntoThePictureUntilThePhoneDrawsItItself) {
  auto control = startAndAuthenticate();
  ASSERT_TRUE(control) << log();
  ASSERT_TRUE(rowsReadTheGrant(*control)) << log();
  auto video = openVideoLink(*control);
  ASSERT_TRUE(video) << log();
  // The middle of the cursor's image, over the blue bar.
  const double x = (testsupport::patternCursorX - testsupport::patternCursorHotX + 4) / 320.0;
  const double y = (testsupport::patternCursorY - testsupport::patternCursorHotY + 4) / 240.0;
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  auto red = [&] {
    const auto colour = decoder.pictures() > 0 ? decoder.colourAt(x, y) : std::nullopt;
    return colour ? colour->r : -1;
  };
  phone::watchVideo(*video, decoder, seen, 6s, [&] { return red() > 200; });
  EXPECT_GT(red(), 200) << "no pointer drawn\n" << log();
  ASSERT_TRUE(video->sendSealed(ProtocolMessage::pointerOverlay()));
  phone::watchVideo(*video, decoder, seen, 6s, [&] { return red() >= 0 && red() < 60; });
  EXPECT_LT(red(), 60) << "the pointer is still drawn\n" << log();
  EXPECT_FALSE(seen.malformed);
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInWaylandSession, ClicksScrollsAndTextArriveAsThePortalsNotificationsInOrder) {
  auto phone = startAndAuthenticate();
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(rowsReadTheGrant(*phone)) << log();
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  // 80 pixels down: two wheel steps.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(phone->sendSealed(ProtocolMessage::scroll({0, 10, std::nullopt})));
  const auto stream = protocol::Uuid::random();
  ASSERT_TRUE(
      phone->sendSealed(ProtocolMessage::keyboardInput({stream, 1, protocol::KeyboardInputPayload::Text{"Hé"}})));
  // Down the page is a positive step; text the layout is not known for goes
  // as keysyms.
  const std::vector<std::string> expected{
      "NotifyPointerButton 272 1", "NotifyPointerButton 272 0", "scroll 0 2",
      "NotifyKeyboardKeysym 72 1", "NotifyKeyboardKeysym 72 0", "NotifyKeyboardKeysym 233 1",
      "NotifyKeyboardKeysym 233 0",
  };
  ASSERT_TRUE(testsupport::waitFor([&] { return actions().size() >= expected.size(); }, 10s)) << log();
  EXPECT_EQ(actions(), expected) << log();
  // The click lands on the middle of the stream.
  const auto all = desktop_->portal->notifications();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().rfind("NotifyPointerMotionAbsolute " + std::to_string(desktop_->source->nodeId()) + " 16", 0), 0u)
      << all.front();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInWaylandSession, TheTokenOfTheFirstRunMakesTheSecondAskNothing) {
  {
    auto phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
    EXPECT_TRUE(stopsCleanly()) << log();
  }
  EXPECT_EQ(desktop_->portal->dialogs(), 1);
  const auto first = keptToken();
  ASSERT_TRUE(first) << log();
  host_.reset();
  auto phone = startAndAuthenticate();
  ASSERT_TRUE(phone) << log();
  EXPECT_EQ(desktop_->portal->dialogs(), 1) << "the second run asked again\n" << log();
  ASSERT_TRUE(desktop_->portal->lastSelection());
  EXPECT_EQ(desktop_->portal->lastSelection()->restoreToken, first);
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInWaylandSession, ARefusedPortalGivesThePhoneTheScreenRecordingRefusalAndRefusesInput) {
  desktop_->portal->setRefuses(true);
  auto control = startAndAuthenticate();
  ASSERT_TRUE(control) << log();
  EXPECT_EQ(desktop_->portal->dialogs(), 1);
  EXPECT_FALSE(keptToken());
  // Both permission rows say the portal did not allow it.
  ASSERT_TRUE(firstStatus_);
  EXPECT_FALSE(firstStatus_->screenRecording);
  EXPECT_FALSE(firstStatus_->accessibility);
  ASSERT_TRUE(
      control->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  auto video = openVideoLink(*control);
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  phone::WatchedVideo seen;
  phone::watchVideo(*video, decoder, seen, 3s, [&] { return !seen.errors.empty(); });
  ASSERT_EQ(seen.errors.size(), 1u) << log();
  EXPECT_EQ(seen.errors.front(),
            "Screen Recording isn\u2019t allowed for Sorvell yet. Grant it in the Permissions tab, then reconnect.");
  EXPECT_EQ(decoder.pictures(), 0);
  EXPECT_TRUE(desktop_->portal->notifications().empty());
  EXPECT_NE(log().find("remote input is refused"), std::string::npos) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInWaylandSession, PhonesAreServedWhileTheOwnersDialogIsOpenAndGetTheScreenOnceAllowed) {
  desktop_->portal->holdAnswers(true);
  auto control = startAndAuthenticate();
  ASSERT_TRUE(control) << "the host did not serve a phone while the dialog was open\n" << log();
  ASSERT_TRUE(testsupport::waitFor([&] { return desktop_->portal->heldAnswers() == 1; }, 10s)) << log();
  // Not allowed yet: both rows say so, video hears the refusal, and input
  // goes nowhere.
  ASSERT_TRUE(firstStatus_);
  EXPECT_FALSE(firstStatus_->screenRecording);
  EXPECT_FALSE(firstStatus_->accessibility);
  const auto before = watch(*control, 3s);
  ASSERT_EQ(before.errors.size(), 1u) << log();
  EXPECT_EQ(before.errors.front(),
            "Screen Recording isn\u2019t allowed for Sorvell yet. Grant it in the Permissions tab, then reconnect.");
  EXPECT_EQ(before.pictures, 0);
  ASSERT_TRUE(
      control->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  // The host has handled the click once it answers a ping sent after it
  // (a click it reads only after the answer is a click allowed).
  ASSERT_TRUE(control->answersPing(41)) << log();

  desktop_->portal->releaseAnswers();
  const auto allowed = statusWhen(
      *control, [](const protocol::MacStatusPayload& s) { return s.screenRecording && s.accessibility; }, 10s);
  ASSERT_TRUE(allowed) << log();
  EXPECT_TRUE(keptToken()) << log();
  const auto after = watch(*control, 4s);
  EXPECT_TRUE(after.errors.empty()) << log();
  EXPECT_GE(after.pictures, 1) << log();
  // The click from before the answer was not kept for later; a new one arrives.
  EXPECT_TRUE(desktop_->portal->notifications().empty());
  ASSERT_TRUE(
      control->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  const std::vector<std::string> click{"NotifyPointerButton 272 1", "NotifyPointerButton 272 0"};
  ASSERT_TRUE(testsupport::waitFor([&] { return actions().size() >= click.size(); }, 10s)) << log();
  EXPECT_EQ(actions(), click) << log();
  EXPECT_EQ(desktop_->portal->dialogs(), 1);
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostInWaylandSession, AHostQuittingWhileTheOwnersDialogIsOpenEndsAtOnce) {
  desktop_->portal->holdAnswers(true);
  auto control = startAndAuthenticate();
  ASSERT_TRUE(control) << log();
  ASSERT_TRUE(testsupport::waitFor([&] { return desktop_->portal->heldAnswers() == 1; }, 10s)) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
  EXPECT_FALSE(keptToken());
}

// Desktops whose grant leaves input out: the phone sees the screen, the
// rows say which half is missing and why, input is neither sent nor
// acknowledged as applied, and the log does not claim input.
TEST_F(HostInWaylandSession, AScreenOnlySessionShowsTheScreenAndRefusesInput) {
  using Desktop = testsupport::TestPortal::Desktop;
  auto withoutInteraction = testsupport::TestPortal::gnome43();
  withoutInteraction.grantedDevices = 0;
  Desktop turnedDown;
  turnedDown.remoteDesktopFails = true;
  const std::pair<const char*, Desktop> cases[] = {
      {"no remote desktop (wlroots)", testsupport::TestPortal::wlroots()},
      {"Share without remote interaction", withoutInteraction},
      {"remote desktop turned down by the backend", turnedDown},
  };
  for (const auto& [name, desktop] : cases) {
    SCOPED_TRACE(name);
    host_.reset();
    answerAs(desktop);
    auto control = startAndAuthenticate();
    ASSERT_TRUE(control) << log();
    const auto rows = statusWhen(
        *control, [](const protocol::MacStatusPayload& s) { return s.screenRecording; }, 10s);
    ASSERT_TRUE(rows || (firstStatus_ && firstStatus_->screenRecording)) << log();
    EXPECT_FALSE(rows ? rows->accessibility : firstStatus_->accessibility);
    EXPECT_GE(watch(*control, 4s).pictures, 1) << log();
    ASSERT_TRUE(
        control->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
    const auto stream = protocol::Uuid::random();
    ASSERT_TRUE(
        control->sendSealed(ProtocolMessage::keyboardInput({stream, 1, protocol::KeyboardInputPayload::Text{"a"}})));
    std::optional<protocol::KeyboardAckPayload> ack;
    for (int i = 0; i < 40 && !ack; ++i)
      if (auto m = control->receiveSealed(500ms); m && m->kind == protocol::MessageKind::keyboardAck)
        ack = *m->payloadAs<protocol::KeyboardAckPayload>();
    ASSERT_TRUE(ack) << log();
    EXPECT_EQ(ack->outcome, protocol::KeyboardAckPayload::Outcome{protocol::KeyboardAckPayload::ProtectedWindow{}});
    EXPECT_TRUE(desktop_->portal->notifications().empty());
    EXPECT_EQ(desktop_->portal->refusedNotifications(), 0) << "input was sent to a session without devices";
    EXPECT_NE(log().find("Screen only through the desktop portal"), std::string::npos) << log();
    EXPECT_EQ(log().find("Screen and input through the desktop portal"), std::string::npos) << log();
    EXPECT_TRUE(stopsCleanly()) << log();
  }
}

TEST_F(HostInWaylandSession, ADesktopThatKeepsNoGrantIsAskedAtEachStartAndTheLogSaysSo) {
  answerAs(testsupport::TestPortal::gnome43());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    host_.reset();
    auto phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
    ASSERT_TRUE(rowsReadTheGrant(*phone)) << log();
    EXPECT_EQ(desktop_->portal->dialogs(), run);
    EXPECT_NE(log().find("this desktop asks again at each start"), std::string::npos) << log();
    EXPECT_FALSE(keptToken());
    EXPECT_TRUE(stopsCleanly()) << log();
  }
}

// The portal's session closes, or the portal leaves the bus: the phone's
// video hears that capture stopped, its rows turn, and no picture is sent
// again as if live.
TEST_F(HostInWaylandSession, APortalThatGoesEndsTheCaptureAndTurnsTheRows) {
  const std::pair<const char*, std::function<void(testsupport::TestPortal&)>> cases[] = {
      {"the session closed", [](testsupport::TestPortal& p) { p.closeSessions(); }},
      {"the portal left the bus", [](testsupport::TestPortal& p) { p.leaveBus(); }},
  };
  for (const auto& [name, go] : cases) {
    SCOPED_TRACE(name);
    host_.reset();
    answerAs(testsupport::TestPortal::Desktop{});
    auto control = startAndAuthenticate();
    ASSERT_TRUE(control) << log();
    ASSERT_TRUE(rowsReadTheGrant(*control)) << log();
    auto video = openVideoLink(*control);
    ASSERT_TRUE(video) << log();
    phone::VideoDecoder decoder;
    phone::WatchedVideo seen;
    phone::watchVideo(*video, decoder, seen, 6s, [&] { return decoder.pictures() > 0; });
    ASSERT_GT(decoder.pictures(), 0) << log();
    go(*desktop_->portal);
    phone::watchVideo(*video, decoder, seen, 10s, [&] { return !seen.errors.empty(); });
    ASSERT_FALSE(seen.errors.empty()) << log();
    // The phone is told as when any capture stops, and the last picture is
    // not sent again as if the screen were still live.
    const auto frames = seen.sequences.size();
    phone::watchVideo(*video, decoder, seen, 3s);
    EXPECT_EQ(seen.sequences.size(), frames) << log();
    EXPECT_TRUE(statusWhen(
        *control, [](const protocol::MacStatusPayload& s) { return !s.screenRecording && !s.accessibility; }, 10s))
        << log();
    EXPECT_TRUE(stopsCleanly()) << log();
  }
}

TEST_F(HostInWaylandSession, AHostToldToQuitWhileThePortalHangsEndsWithinItsLimit) {
  auto control = startAndAuthenticate();
  ASSERT_TRUE(control) << log();
  ASSERT_TRUE(rowsReadTheGrant(*control)) << log();
  desktop_->portal->setHangs(true);
  ASSERT_TRUE(
      control->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  EXPECT_TRUE(stopsCleanly()) << log();
  desktop_->portal->setHangs(false);
}

}  // namespace
