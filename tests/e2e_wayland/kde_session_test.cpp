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

class HostInKde : public e2e_wayland::HostInDesktop {
 protected:
  void SetUp() override {
    enterDesktop(kde_);
    if (IsSkipped() || HasFatalFailure()) return;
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

  expectInputReachesThePainter(*phone);
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
