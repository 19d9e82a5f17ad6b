/*
 * Checks the path of a pointer message from a normalised point to a posted mouse event. pointIn
 * maps the point onto a display, and the injector posts to the sink and remembers what it posted.
 * Relative moves start from the resolved position: the newest posted point while the reported
 * cursor still lags, otherwise the cursor itself. The helper functions are tested alone first,
 * then together through PointerInjector, with a recording sink and a clock that stands still. The
 * ledger test at the end covers the count and the pointer anchor kept per phone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "desktop_test_doubles.hpp"
#include "input/pointer_injection.hpp"
#include "input/posted_pointer.hpp"
#include "protocol/small_payloads.hpp"

namespace {

using desktop_test::MouseEvent;
using desktop_test::RecordingPointerSink;
using input::DisplayRect;
using input::PointerEventKind;
using protocol::MouseButton;
using protocol::Point;

TEST(DesktopPointerMapping, NormalisedPointsStayOnTheDisplay) {
  struct Case {
    protocol::NormalizedPoint in;
    DisplayRect rect;
    Point out;
  };
  // The far edge is exclusive: 1.0 on a width of 1440 gives 1439. On the display that starts at
  // 1440 and is 1000 wide, an x of 2.0 ends at 1440 + 1000 - 1 = 2439. A display narrower than one
  // unit has no room for that, so its origin is used.
  const Case cases[] = {
      {{1.0, 1.0}, {0, 0, 1440, 900}, {1439, 899}},
      {{-0.2, 0.5}, {0, 0, 1440, 900}, {0, 450}},
      {{0.7, 0.0}, {0, 0, 0.5, 10}, {0, 0}},
      {{0.5, 0.5}, {1440, -100, 1000, 800}, {1940, 300}},
      {{2.0, -3.0}, {1440, 0, 1000, 800}, {2439, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(input::pointIn(c.in, c.rect), c.out) << c.in.x << "," << c.in.y;
  // NaN passes through the clamping. It needs isnan, since NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(input::pointIn({NAN, 0.5}, {0, 0, 10, 10}).x));
}

TEST(DesktopPostedPointer, RecordKeepsAFreshBoundedHistory) {
  input::PostedPointerHistory h;
  input::recordPostedPointer(h, std::nullopt, 1'000'000'000, {10, 10});
  input::recordPostedPointer(h, Point{10.5, 10}, 1'000'000'001, {20, 20});  // anchor 0.5 from newest: kept
  ASSERT_EQ(h.size(), 2u);
  // The cursor is too far from the newest posted point to be explained by it, so the old history
  // is dropped. What remains is the cursor position, stamped with the current time, followed by
  // the new point.
  input::recordPostedPointer(h, Point{21.5, 20}, 1'000'000'002, {30, 30});  // 1.5 away: reset to anchor
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (input::PostedPointer{21.5, 20, 1'000'000'002}));

  // Exactly 500 ms old stays; 1 ns more goes.
  input::PostedPointerHistory aged{{1, 1, 100}};
  input::recordPostedPointer(aged, std::nullopt, 100 + 500'000'000, {2, 2});
  EXPECT_EQ(aged.size(), 2u);
  input::recordPostedPointer(aged, std::nullopt, 100 + 500'000'001, {3, 3});
  // Still two entries: the one stamped 100 is now too old and goes as the third point comes in.
  EXPECT_EQ(aged.size(), 2u);
  EXPECT_EQ(aged.front().x, 2);

  input::PostedPointerHistory full;
  // All share one time stamp, so nothing ages out and the size limit of 64 alone drops point 0.
  for (int i = 0; i < 65; ++i) input::recordPostedPointer(full, std::nullopt, 1000, {double(i), 0});
  ASSERT_EQ(full.size(), 64u);
  EXPECT_EQ(full.front().x, 1);
}

TEST(DesktopPostedPointer, ResolvePrefersTheNewestPostedWhileTheCursorLags) {
  const std::uint64_t t = 10'000'000'000;
  input::PostedPointerHistory h{{100, 100, t - 10}, {200, 200, t - 5}};
  // The cursor is within 1 of the older point on both axes, so it is taken to be still catching up
  // and the newest point wins. The tolerance is per axis: the straight distance here is about
  // 1.41.
  EXPECT_EQ(input::resolvePostedPointer(h, t, {101, 99}), (Point{200, 200}));
  // An x that is 1.01 away matches no posted point, so something else moved the cursor and its own
  // position counts.
  EXPECT_EQ(input::resolvePostedPointer(h, t, {101.01, 100}), (Point{101.01, 100}));
  input::PostedPointerHistory old{{100, 100, t - 600'000'000}};
  EXPECT_EQ(input::resolvePostedPointer(old, t, {100, 100}), (Point{100, 100}));
  EXPECT_EQ(input::resolvePostedPointer({}, t, {5, 5}), (Point{5, 5}));
}

TEST(DesktopPostedPointer, ClampKeepsPointsOnADisplay) {
  const std::vector<DisplayRect> displays{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  // The third argument picks the display to clamp to when the point is on none. (2000, 500) lies
  // on the second display, so x = -50 becomes its left edge, 1440, not 0.
  EXPECT_EQ(input::clampToDisplays(displays, {-50, 500}, {2000, 500}), (Point{1440, 500}));
  EXPECT_EQ(input::clampToDisplays(displays, {5000, 500}, {2000, 500}), (Point{3359, 500}));
  // Here the third argument is on no display either, and the point ends up on the first one, at
  // 900 - 1 = 899.
  EXPECT_EQ(input::clampToDisplays(displays, {100, 950}, {-1, -1}), (Point{100, 899}));
  // A point already on some display stays as it is, even when the third argument lies on another.
  // This lets the pointer cross between displays.
  EXPECT_EQ(input::clampToDisplays(displays, {1500, 1000}, {0, 0}), (Point{1500, 1000}));
  // With no displays there is nothing to clamp to, so the point comes back unchanged.
  EXPECT_EQ(input::clampToDisplays({}, {-9, -9}, {0, 0}), (Point{-9, -9}));
}

TEST(DesktopPostedPointer, AnchorsCompareByStampTimeAndPosition) {
  EXPECT_EQ((input::PointerAnchor{1, std::nullopt, 0}), (input::PointerAnchor{1, std::nullopt, 0}));
  // A missing position is not the same as the origin.
  EXPECT_NE((input::PointerAnchor{1, std::nullopt, 0}), (input::PointerAnchor{1, Point{0, 0}, 0}));
}

struct InjectorFixture : ::testing::Test {
  RecordingPointerSink sink;
  // Stays fixed unless a test changes it, so posted points do not age out between two calls.
  std::uint64_t now = 5'000'000'000;
  input::PointerInjector injector{sink, [this] { return now; }};
};

TEST_F(InjectorFixture, ButtonAtCurrentLocationIgnoresRepeatsAndUnmatchedReleases) {
  // No button is down yet, so this release has no press to match and must not reach the desktop.
  injector.postMouseButtonAtCurrentLocation(MouseButton::left, false);
  EXPECT_TRUE(sink.events.empty());
  injector.postMouseButtonAtCurrentLocation(MouseButton::left, true);
  injector.postMouseButtonAtCurrentLocation(MouseButton::left, true);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].kind, PointerEventKind::down);
  sink.location.reset();
  injector.postMouseButtonAtCurrentLocation(MouseButton::left, false);
  EXPECT_EQ(sink.events.size(), 1u);  // no location: nothing
  // An up that could not be posted leaves the button marked as pressed, in step with what the
  // desktop was last told.
  EXPECT_TRUE(injector.pressedMouseButtons().contains(MouseButton::left));
}

TEST_F(InjectorFixture, RelativeMovesDragWithTheHeldButtonAndContinueFromThePostedPosition) {
  struct Case {
    std::vector<MouseButton> held;
    PointerEventKind kind;
    MouseButton button;
  };
  // With no button held, left is just the value a plain move carries. With both held, left decides
  // the drag.
  const Case cases[] = {{{}, PointerEventKind::moved, MouseButton::left},
                        {{MouseButton::right}, PointerEventKind::dragged, MouseButton::right},
                        {{MouseButton::left, MouseButton::right}, PointerEventKind::dragged, MouseButton::left}};
  for (const auto& c : cases) {
    RecordingPointerSink s;
    input::PointerInjector inj{s, [this] { return now; }};
    for (auto b : c.held) inj.postMouseButtonAtCurrentLocation(b, true);
    // Drops the button presses so that the move is the one event left to check.
    s.events.clear();
    inj.postRelativeMouseMove(10, 0);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0], (MouseEvent{c.kind, c.button, {110, 100}, 1}));
  }
  // The cursor still reports the old place: the next move starts from 110.
  injector.postRelativeMouseMove(10, 0);
  injector.postRelativeMouseMove(10, 0);
  EXPECT_EQ(sink.events.back().at, (Point{120, 100}));
  // Off every display: clamped.
  injector.postRelativeMouseMove(-5000, 0);
  // 120 - 5000 = -4880 is on no display, so x stops at the left edge.
  EXPECT_EQ(sink.events.back().at, (Point{0, 100}));
}

TEST_F(InjectorFixture, ScrollPixelsBecomeWheelStepsKeepingWhatIsLeftAndInvertingTheVertical) {
  // Three 16-pixel scrolls make one 40-pixel step and leave 8 pixels.
  injector.postScroll(0, 16);
  injector.postScroll(0, 16);
  EXPECT_TRUE(sink.scrolls.empty());
  injector.postScroll(0, 16);
  ASSERT_EQ(sink.scrolls.size(), 1u);
  // Pairs are (vertical, horizontal), while postScroll takes x first. 48 / 40 gives one whole
  // step, and the positive y becomes -1.
  EXPECT_EQ(sink.scrolls[0], (std::pair<std::int32_t, std::int32_t>{-1, 0}));
  EXPECT_NEAR(injector.scrollRemainder().y, 8.0f, 1e-4);
  // A 120-pixel swipe is three steps; leftward fractions carry too.
  injector.postScroll(0, 112);
  // The 8 pixels left over count: 8 + 112 = 120, exactly three steps.
  EXPECT_EQ(sink.scrolls.back(), (std::pair<std::int32_t, std::int32_t>{-3, 0}));
  EXPECT_NEAR(injector.scrollRemainder().y, 0.0f, 1e-4);
  injector.postScroll(-100, 0);
  // The horizontal sign is kept, and steps are cut toward zero: -100 / 40 becomes -2 and leaves
  // -20, which the next -20 completes.
  EXPECT_EQ(sink.scrolls.back(), (std::pair<std::int32_t, std::int32_t>{0, -2}));
  EXPECT_NEAR(injector.scrollRemainder().x, -20.0f, 1e-4);
  injector.postScroll(-20, 0);
  EXPECT_EQ(sink.scrolls.back(), (std::pair<std::int32_t, std::int32_t>{0, -1}));

  // Values the wheel cannot carry post nothing and clear the remainder.
  for (float bad : {NAN, INFINITY, 1e11f, -1e11f}) {
    injector.postScroll(0, 16);
    const auto before = sink.scrolls.size();
    injector.postScroll(0, bad);
    EXPECT_EQ(sink.scrolls.size(), before) << bad;
    EXPECT_EQ(injector.scrollRemainder(), (input::PointerInjector::ScrollRemainder{}));
  }
}

TEST_F(InjectorFixture, ClickStateIsTheClickCountButAtLeastOne) {
  // A count of 0 still makes one full click, so it is raised to state 1. Down and up carry the
  // same state.
  for (auto [count, state] : {std::pair<std::uint8_t, int>{0, 1}, {1, 1}, {2, 2}, {3, 3}}) {
    sink.events.clear();
    injector.postClick(MouseButton::right, count, {5, 5});
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0], (MouseEvent{PointerEventKind::down, MouseButton::right, {5, 5}, state}));
    EXPECT_EQ(sink.events[1], (MouseEvent{PointerEventKind::up, MouseButton::right, {5, 5}, state}));
  }
}

TEST_F(InjectorFixture, ReleasingPressedButtonsClearsAllState) {
  // No display is given, so the centre of the main display is used: 0.5 * 1440 = 720 and 0.5 * 900
  // = 450.
  injector.postMouseDown(std::nullopt, MouseButton::left, 0.5, 0.5);
  // Far less than a step: it posts nothing but leaves a remainder for the release to clear.
  injector.postScroll(0, 0.3f);
  sink.location = Point{720, 450};  // the cursor caught up
  sink.events.clear();
  injector.releasePressedMouseButtons();
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0], (MouseEvent{PointerEventKind::up, MouseButton::left, {720, 450}, 1}));
  EXPECT_TRUE(injector.pressedMouseButtons().empty());
  EXPECT_TRUE(injector.postedPointers().empty());
  EXPECT_EQ(injector.scrollRemainder(), (input::PointerInjector::ScrollRemainder{}));
}

TEST_F(InjectorFixture, MessagesMapOntoOperations) {
  const DisplayRect second{1440, 0, 1000, 1000};
  input::applyPointerMessage(injector, protocol::ProtocolMessage::mouseClick({{1.0, 1.0}, MouseButton::left, 2, 7}),
                             second);
  ASSERT_EQ(sink.events.size(), 2u);
  // The target rectangle decides, not the sink's displays: 1440 + 1000 - 1 = 2439, although the
  // sink knows one display ending at 1439.
  EXPECT_EQ(sink.events[1].at, (Point{2439, 999}));
  EXPECT_EQ(injector.newestPostedPointer()->x, 2439);
  // Without a display rectangle the main display is used.
  input::applyPointerMessage(injector, protocol::ProtocolMessage::mouseMove({{1.0, 1.0}}), std::nullopt);
  EXPECT_EQ(sink.events.back(), (MouseEvent{PointerEventKind::moved, MouseButton::left, {1439, 899}, 1}));
  // False tells the caller that this is no pointer message and nothing was done with it.
  EXPECT_FALSE(input::applyPointerMessage(injector, protocol::ProtocolMessage::inputTarget({1, 1}), std::nullopt));

  EXPECT_EQ(input::anchorStamp(protocol::ProtocolMessage::mouseClick({{0, 0}, MouseButton::left, 1, 7})), 7u);
  EXPECT_EQ(input::anchorStamp(protocol::ProtocolMessage::mouseMove({{0, 0}})), std::nullopt);
}

TEST(DesktopInputLedger, CountsAndAnchorsPerPhone) {
  input::InputLedger ledger;
  const auto phone = protocol::Uuid::random();
  EXPECT_EQ(ledger.appliedCount(phone), 0u);
  ledger.setAnchor(phone, 42, input::PostedPointer{3, 4, 99});
  // Without a stamp the message is counted, but the anchor from stamp 42 stays, position included.
  ledger.setAnchor(phone, std::nullopt, input::PostedPointer{8, 8, 100});
  ledger.noteApplied(phone);
  // Both setAnchor calls count as applied messages, plus the one noteApplied.
  EXPECT_EQ(ledger.appliedCount(phone), 3u);
  EXPECT_EQ(ledger.anchor(phone), (input::PointerAnchor{42, Point{3, 4}, 99}));
  ledger.setAnchor(phone, 43, std::nullopt);
  // A new stamp without a posted point replaces the whole anchor; the old position must not
  // survive under stamp 43.
  EXPECT_EQ(ledger.anchor(phone), (input::PointerAnchor{43, std::nullopt, 0}));
  ledger.reset(phone);
  EXPECT_EQ(ledger.appliedCount(phone), 0u);
  EXPECT_EQ(ledger.anchor(phone), std::nullopt);
}

}  // namespace
