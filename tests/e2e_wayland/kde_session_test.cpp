// The host program in a real headless KDE Plasma compositor: kwin_wayland on
// a virtual output, the desktop portal with its KDE backend, PipeWire and
// WirePlumber on a bus and runtime folder of the test's own. A Wayland
// client of the test's own paints the screen one colour and writes down
// what reaches it. KWin 5.27 on a virtual output keeps the stream streaming
// but queues no picture on it (nor for any other reader), so the picture is
// not tested here.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e_wayland/desktop_host.hpp"
#include "e2e_wayland/phone_status.hpp"
#include "support/portal/kde_session.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using e2e_wayland::statusWhen;
using protocol::ProtocolMessage;

class HostInKde : public e2e_wayland::HostInDesktop {
 protected:
  void SetUp() override {
    const auto failed = kde_.start(1280, 720);
    if (kde_.missingProgram()) GTEST_SKIP() << failed;
    ASSERT_TRUE(failed.empty()) << failed;
    kde_.enter(environment_);
    startPainterIn(kde_);
    ASSERT_TRUE(testsupport::waitFor([&] { return heard("shown"); }, 20s)) << events();
  }

  // The phone once both rows read allowed; this portal asks nobody.
  std::unique_ptr<phone::TestPhone> startShared() {
    auto phone = startAndAuthenticate();
    if (!phone) return nullptr;
    if (firstStatus_ && firstStatus_->screenRecording && firstStatus_->accessibility) return phone;
    if (!statusWhen(*phone, [](const auto& s) { return s.screenRecording && s.accessibility; }, 15s))
      return nullptr;
    return phone;
  }

  testsupport::KdeSession kde_;
};

TEST_F(HostInKde, ClicksScrollsAndTextReachAWaylandClientAndTextOutsideTheLayoutIsRefused) {
  auto phone = startShared();
  ASSERT_TRUE(phone) << log();
  EXPECT_NE(log().find("Screen and input through the desktop portal"), std::string::npos) << log();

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

  ASSERT_TRUE(
      phone->sendSealed(ProtocolMessage::keyboardInput({stream, 2, protocol::KeyboardInputPayload::Text{"\u00e9"}})));
  const auto refused = ackFor(*phone, 2);
  ASSERT_TRUE(refused) << log();
  EXPECT_EQ(refused->outcome,
            protocol::KeyboardAckPayload::Outcome{protocol::KeyboardAckPayload::ProtectedWindow{}});
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
