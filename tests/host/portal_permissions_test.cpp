// The Home checklist's Screen Recording and Accessibility buttons in a
// Wayland session: the composition root asks the test portal again when the
// owner refused or revoked the grant, and the rows, video and input follow
// the new answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "app/state_adapter.hpp"
#include "host/root_fixture.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "support/portal/portal_desktop.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;

enum class Button { screenRecording, accessibility };

struct Case {
  const char* name;
  // Approved at start, then ended from the portal's side with its token.
  bool revokedAfterStart;
  Button button;
  // Presses that the owner refuses again before the one they allow.
  int refusedPresses;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PortalPermissionButtons : public host_test::RootFixture, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    const auto failed = desktop_.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desktop_.enter(environment_);
  }
  void TearDown() override {
    RootFixture::TearDown();
    desktop_.portal.reset();
  }

  void press(Button button) {
    onHost([this, button] {
      if (button == Button::screenRecording)
        root_->stateAdapter().requestScreenRecording();
      else
        root_->stateAdapter().requestAccessibility();
    });
  }

  // Presses until the portal has shown `dialogs` dialogs: a press while the
  // previous answer is still on its way to the host asks nothing.
  bool pressUntilAsked(Button button, int dialogs) {
    return testsupport::waitFor(
        [&] {
          press(button);
          // Long enough for a busy host to have asked: a press that did ask
          // and is pressed again would ask once more.
          return testsupport::waitFor([&] { return desktop_.portal->dialogs() >= dialogs; }, 2s);
        },
        20s);
  }

  // The next status whose rows read `allowed`.
  static bool rowsRead(phone::TestPhone& phone, bool allowed) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      auto message = phone.receiveSealed(300ms);
      if (!message || message->kind != protocol::MessageKind::macStatus) continue;
      const auto* status = message->payloadAs<protocol::MacStatusPayload>();
      if (status && status->screenRecording == allowed && status->accessibility == allowed) return true;
    }
    return false;
  }

  int pictures(const phone::TestPhone::Identity& identity) {
    const auto mac = macIdentity();
    auto video = connect(identity);
    if (!mac || !video) return -1;
    phone::TestPhone::SessionOptions options;
    options.purpose = protocol::ChannelPurpose::video;
    if (!video->authenticateSession(*mac, options).authenticated()) return -1;
    phone::VideoDecoder decoder;
    phone::WatchedVideo seen;
    phone::watchVideo(*video, decoder, seen, 4s, [&] { return !seen.errors.empty() || decoder.pictures() > 0; });
    return decoder.pictures();
  }

  testsupport::PortalDesktop desktop_;
};

TEST_P(PortalPermissionButtons, AskThePortalAgainAndTheRowsVideoAndInputFollowItsAnswer) {
  const Case& c = GetParam();
  desktop_.portal->setRefuses(!c.revokedAfterStart);
  startRoot();
  phone::TestPhone::Identity identity;
  auto phone = connectTrusted(identity);
  ASSERT_TRUE(phone) << log();
  ASSERT_TRUE(testsupport::waitFor([&] { return desktop_.portal->dialogs() == 1 && desktop_.portal->heldAnswers() == 0; }, 10s));
  if (c.revokedAfterStart) {
    ASSERT_TRUE(testsupport::waitFor([&] { return desktop_.portal->openSessions() == 1; }, 10s)) << log();
    desktop_.portal->revokeTokens();
    desktop_.portal->closeSessions();
    ASSERT_TRUE(testsupport::waitFor([&] { return desktop_.portal->openSessions() == 0; }, 10s));
  }

  int dialogs = 1;
  for (int i = 0; i < c.refusedPresses; ++i) {
    desktop_.portal->setRefuses(true);
    ++dialogs;
    ASSERT_TRUE(pressUntilAsked(c.button, dialogs)) << "refused press " << i << " did not ask the portal\n" << log();
  }
  // The last refusal may still be on its way to the host thread.
  ASSERT_TRUE(testsupport::waitFor([&] { return desktop_.portal->heldAnswers() == 0; }, 10s));
  desktop_.portal->setRefuses(false);
  ++dialogs;
  ASSERT_TRUE(pressUntilAsked(c.button, dialogs)) << "the button did not ask the portal\n" << log();
  EXPECT_TRUE(rowsRead(*phone, true)) << log();
  // A button pressed while the grant is in force asks nothing more.
  press(c.button == Button::screenRecording ? Button::accessibility : Button::screenRecording);
  EXPECT_GE(pictures(identity), 1) << log();
  EXPECT_EQ(desktop_.portal->dialogs(), dialogs);
  ASSERT_TRUE(
      phone->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        for (const auto& line : desktop_.portal->notifications())
          if (line == "NotifyPointerButton 272 0") return true;
        return false;
      },
      10s))
      << log();
}

INSTANTIATE_TEST_SUITE_P(
    RefusedOrRevoked, PortalPermissionButtons,
    testing::Values(Case{"RefusedThenScreenRecording", false, Button::screenRecording, 0},
                    Case{"RefusedThenAccessibility", false, Button::accessibility, 0},
                    Case{"RefusedTwiceThenScreenRecording", false, Button::screenRecording, 1},
                    Case{"RevokedThenAccessibility", true, Button::accessibility, 0},
                    Case{"RevokedThenScreenRecording", true, Button::screenRecording, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
