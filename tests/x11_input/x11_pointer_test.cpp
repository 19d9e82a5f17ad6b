/*
 * Sends pointer input through the injector and the X11 sink to an Xvfb server, then checks the
 * button events a probe client receives. Positions go in as fractions of a display and come back
 * as pixels of a 1440 × 900 screen, which the expected numbers rely on. Wheel steps arrive as
 * button presses, so the scroll test counts presses.
 */
#include <gtest/gtest.h>

#include "input/pointer_injection.hpp"
#include "platform/clock.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_pointer_sink.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using x11input_test::ProbeEvent;

std::uint64_t uptimeNow() {
  return static_cast<std::uint64_t>(platform::UptimeClock::now().time_since_epoch().count());
}

// Declaration order matters: the injector is destroyed before the sink, the sink before the
// display, and the server last.
struct PointerOnXvfb : ::testing::Test {
  x11input_test::Xvfb xvfb;
  std::unique_ptr<x11input_test::Probe> probe;
  std::unique_ptr<platform::x11input::X11InputDisplay> display;
  std::unique_ptr<platform::x11input::X11PointerSink> sink;
  std::unique_ptr<input::PointerInjector> injector;

  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    probe = std::make_unique<x11input_test::Probe>(xvfb.name());
    ASSERT_TRUE(probe->ok());
    display = platform::x11input::X11InputDisplay::open(xvfb.name());
    ASSERT_TRUE(display);
    sink = std::make_unique<platform::x11input::X11PointerSink>(*display);
    injector = std::make_unique<input::PointerInjector>(*sink, uptimeNow);
  }

  // X reports a wheel step as a press and a release, so keeping one kind counts each step once.
  static std::vector<ProbeEvent> only(const std::vector<ProbeEvent>& events, ProbeEvent::Kind kind) {
    std::vector<ProbeEvent> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
};

TEST_F(PointerOnXvfb, DisplaysAreRandROutputs) {
  const auto& displays = display->displays();
  ASSERT_FALSE(displays.order.empty());
  EXPECT_NE(displays.main, 0u);
  EXPECT_EQ(displays.bounds.at(displays.main), (input::DisplayRect{0, 0, 1440, 900}));
}

TEST_F(PointerOnXvfb, ClickAtTheFarCornerLandsOnTheLastPixel) {
  const auto rect = sink->mainDisplayBounds();
  ASSERT_TRUE(rect);
  // 1.0 × 1440 would be x = 1440, one past the last column, so the result has to be held to 1439,
  // and likewise to 899 for y.
  input::applyPointerMessage(*injector,
                             protocol::ProtocolMessage::mouseClick({{1.0, 1.0}, protocol::MouseButton::left, 1, 5}),
                             rect);
  auto events = probe->collectUntil([](const auto& e) { return e.size() >= 2; });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ProbeEvent::Kind::buttonPress);
  EXPECT_EQ(events[0].detail, 1u);
  EXPECT_EQ(events[0].x, 1439);
  EXPECT_EQ(events[0].y, 899);
  EXPECT_EQ(events[1].kind, ProbeEvent::Kind::buttonRelease);
  ASSERT_TRUE(sink->currentLocation());
  EXPECT_EQ(*sink->currentLocation(), (protocol::Point{1439, 899}));
}

TEST_F(PointerOnXvfb, ThreeSmallScrollsMakeOneWheelStep) {
  // The three deltas add up to 48 and must give one press in total, not one for each call.
  for (int i = 0; i < 3; ++i) injector->postScroll(0, 16);
  const auto events = only(probe->collect(400ms), ProbeEvent::Kind::buttonPress);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail, 5u);  // a positive deltaY scrolls down
  // A huge delta is cut to the step limit instead of flooding the server.
  injector->postScroll(-1e8f, 0);
  const auto flood = only(probe->collect(800ms), ProbeEvent::Kind::buttonPress);
  EXPECT_EQ(flood.size(), static_cast<std::size_t>(platform::x11input::X11PointerSink::maxWheelSteps));
}

TEST_F(PointerOnXvfb, CurrentLocationClicksAndRelativeDrags) {
  // With no display given, the halves land at the middle of the screen, x = 720 and y = 450. The
  // relative move then leads to 750 and 430, where the release is expected.
  injector->postMouseMove(std::nullopt, 0.5, 0.5);
  injector->postMouseButtonAtCurrentLocation(protocol::MouseButton::right, true);
  injector->postRelativeMouseMove(30, -20);
  // No button is named: the injector has to remember that the right one is down.
  injector->releasePressedMouseButtons();
  auto events = probe->collectUntil([](const auto& e) { return e.size() >= 2; });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].detail, 3u);
  EXPECT_EQ(events[0].x, 720);
  EXPECT_EQ(events[1].kind, ProbeEvent::Kind::buttonRelease);
  EXPECT_EQ(events[1].x, 750);
  EXPECT_EQ(events[1].y, 430);
}

}  // namespace
