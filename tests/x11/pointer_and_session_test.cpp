// The cursor shape reader, the posted-pointer history and the capture
// session's own rules.
#include <gtest/gtest.h>

#include "platform/linux/x11/x11_cursor_source.hpp"
#include "video/capture_session.hpp"
#include "video/pointer_shape.hpp"
#include "x11/xvfb.hpp"

namespace {

using protocol::Point;
using video::Nanos;

constexpr Nanos ms = 1'000'000;

TEST(X11Cursor, ReadsTheServersCursorWithAStableFingerprint) {
  x11test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.running());
  auto source = platform::x11::X11CursorSource::open(xvfb.name());
  ASSERT_NE(source, nullptr);
  video::PointerShapeReader reader(*source);
  auto first = reader.read();
  auto again = reader.read();
  ASSERT_TRUE(first && again);
  EXPECT_GT(first->size.width, 0);
  EXPECT_GT(first->size.height, 0);
  EXPECT_LE(first->hotSpot.x, first->size.width);
  EXPECT_LE(first->hotSpot.y, first->size.height);
  EXPECT_EQ(first->fingerprint, again->fingerprint);
  EXPECT_EQ(first->image.argb.size(), static_cast<std::size_t>(first->size.width * first->size.height));

  x11test::Painter painter(xvfb.name());
  painter.setRootCursor(68);  // XC_left_ptr
  auto changed = reader.read();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->fingerprint, first->fingerprint);
}

class FixedCursor final : public video::CursorSource {
 public:
  std::optional<video::CursorImage> image;
  std::optional<video::CursorImage> currentCursor() override { return image; }
};

TEST(PointerShapeReader, EmptyCursorsAndFingerprintInputs) {
  FixedCursor cursor;
  video::PointerShapeReader reader(cursor);
  EXPECT_FALSE(reader.read());
  cursor.image = video::CursorImage{0, 0, 0, 0, {}};
  EXPECT_FALSE(reader.read());
  cursor.image = video::CursorImage{2, 1, 0, 0, {0xff000000u}};  // too few pixels
  EXPECT_FALSE(reader.read());

  const video::CursorImage base{2, 2, 1, 1, {1, 2, 3, 4}};
  cursor.image = base;
  const auto shape = reader.read();
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->hotSpot, (Point{1, 1}));
  EXPECT_EQ(shape->size, (protocol::Size{2, 2}));
  auto hot = base;
  hot.hotSpotX = 0;
  auto pixel = base;
  pixel.argb[3] = 5;
  auto shapeChanged = base;
  shapeChanged.width = 4;
  shapeChanged.height = 1;
  for (const auto& other : {hot, pixel, shapeChanged})
    EXPECT_NE(video::pointerShapeFingerprint(other), shape->fingerprint);
}

TEST(PostedPointer, RecordingPrunesAnchorsAndBounds) {
  video::PostedPointerHistory history;
  video::recordPostedPointer(history, std::nullopt, 1'000 * ms, {10, 10});
  // An anchor 0.5 point from the newest entry keeps the history.
  video::recordPostedPointer(history, Point{10.5, 10}, 1'010 * ms, {20, 20});
  EXPECT_EQ(history.size(), 2u);
  // 1.5 points away: the anchor replaces it.
  video::recordPostedPointer(history, Point{21.5, 20}, 1'020 * ms, {30, 30});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], (video::PostedPointer{21.5, 20, 1'020 * ms}));

  // Exactly 500 ms old stays; 1 ns more goes.
  history = {{1, 1, 1'000 * ms}, {2, 2, 1'000 * ms + 1}};
  video::recordPostedPointer(history, std::nullopt, 1'500 * ms + 1, {3, 3});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].x, 2);

  history.clear();
  for (int i = 0; i < 65; ++i) video::recordPostedPointer(history, std::nullopt, 2'000 * ms, {double(i), 0});
  ASSERT_EQ(history.size(), 64u);
  EXPECT_EQ(history.front().x, 1);
}

TEST(PostedPointer, ResolvingPrefersFreshPostedPositions) {
  const video::PostedPointerHistory history{{10, 10, 1'000 * ms}, {50, 50, 1'100 * ms}};
  struct Case {
    Nanos now;
    Point observed;
    Point expected;
  };
  const Case cases[] = {
      {1'200 * ms, {11, 9}, {50, 50}},      // 1.0 point from an old-but-fresh entry
      {1'200 * ms, {11.01, 10}, {11.01, 10}},  // just too far
      {1'700 * ms, {50, 50}, {50, 50}},      // newest 600 ms old: the observation
      {1'700 * ms, {10, 10}, {10, 10}},
      {1'050 * ms, {10, 10}, {10, 10}},      // newest entry later than now
  };
  for (const auto& c : cases) EXPECT_EQ(video::resolvePostedPointer(history, c.now, c.observed), c.expected);
  EXPECT_EQ(video::resolvePostedPointer({}, 0, {3, 4}), (Point{3, 4}));
}

TEST(PostedPointer, ClampingKeepsThePointOnADisplay) {
  const std::vector<video::DisplayRect> displays{{0, 0, 100, 100}, {100, 0, 200, 50}};
  EXPECT_EQ(video::clampToDisplays({}, {-5, -5}, {0, 0}), (Point{-5, -5}));
  EXPECT_EQ(video::clampToDisplays(displays, {150, 20}, {0, 0}), (Point{150, 20}));
  EXPECT_EQ(video::clampToDisplays(displays, {-10, 20}, {150, 10}), (Point{100, 20}));
  EXPECT_EQ(video::clampToDisplays(displays, {400, 80}, {150, 10}), (Point{299, 49}));
  EXPECT_EQ(video::clampToDisplays(displays, {400, 80}, {-50, -50}), (Point{99, 80}));

  const video::PointerAnchor none{5, std::nullopt, 0};
  EXPECT_EQ(none, (video::PointerAnchor{5, std::nullopt, 0}));
  EXPECT_NE(none, (video::PointerAnchor{5, Point{0, 0}, 0}));
}

// A stream that records what the session asks of it.
struct StreamLog {
  int updates = 0;
  int stops = 0;
  video::CaptureStream::SampleHandler onSample;
  video::CaptureStream::StopHandler onStop;
  std::optional<video::CaptureFailure> failStart;
};

class FakeStream final : public video::CaptureStream {
 public:
  explicit FakeStream(StreamLog& log) : log_(log) {}
  std::expected<void, video::CaptureFailure> startCapture(SampleHandler s, StopHandler t) override {
    if (log_.failStart) return std::unexpected(*log_.failStart);
    log_.onSample = std::move(s);
    log_.onStop = std::move(t);
    return {};
  }
  std::expected<void, video::CaptureFailure> updateConfiguration(const video::StreamConfiguration&) override {
    log_.updates += 1;
    return {};
  }
  void stopCapture() override { log_.stops += 1; }

 private:
  StreamLog& log_;
};

class FakeBackend final : public video::CaptureBackend {
 public:
  StreamLog log;
  std::vector<video::StreamConfiguration> made;
  std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> makeStream(
      const video::StreamConfiguration& c) override {
    made.push_back(c);
    return std::make_unique<FakeStream>(log);
  }
};

TEST(ScreenCaptureSession, ConfigurationDeliveryAndStops) {
  EXPECT_EQ(video::minimumFrameInterval(60), (video::FrameInterval{10, 660}));
  EXPECT_EQ(video::minimumFrameInterval(0), (video::FrameInterval{10, 11}));
  EXPECT_EQ(video::minimumFrameInterval(-3), (video::FrameInterval{10, 11}));

  FakeBackend backend;
  video::ScreenCaptureSession session(backend);
  EXPECT_EQ(session.setShowsCursor(false).error(), video::captureFailure(video::CaptureError::streamCreationFailed));

  int frames = 0;
  std::optional<video::CaptureFailure> stopped;
  ASSERT_TRUE(session
                  .start({7, 1440, 900}, 120, true, [&](const video::PixelBuffer&, Nanos) { ++frames; },
                         [&](const std::optional<video::CaptureFailure>& f) { stopped = f; })
                  .has_value());
  const auto& c = backend.made.at(0);
  EXPECT_EQ(c.width, 1440);
  EXPECT_EQ(c.height, 900);
  EXPECT_EQ(c.minimumFrameInterval, (video::FrameInterval{10, 1320}));
  EXPECT_EQ(c.queueDepth, 3);
  EXPECT_TRUE(c.showsCursor);

  auto picture = video::makePixelBuffer(1, 1, {0, 0, 0, 0});
  backend.log.onSample({video::SampleType::screen, true, nullptr, 5});  // no image
  backend.log.onSample({video::SampleType::other, true, picture, 5});
  backend.log.onSample({video::SampleType::screen, false, picture, 5});
  backend.log.onSample({video::SampleType::screen, true, picture, 5});
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(session.takeCapturedFrames(), 1);

  EXPECT_TRUE(session.setShowsCursor(true).has_value());  // already so: no update
  EXPECT_EQ(backend.log.updates, 0);
  EXPECT_TRUE(session.setShowsCursor(false).has_value());
  EXPECT_EQ(backend.log.updates, 1);

  backend.log.onStop({"X11Capture", 8, "lost"});
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->code, 8);

  session.stop();
  session.stop();
  EXPECT_EQ(backend.log.stops, 1);
  EXPECT_TRUE(session.configuration().has_value());  // kept after stop
}

TEST(ScreenCaptureSession, FailedStartRecordsNothing) {
  FakeBackend backend;
  backend.log.failStart = video::CaptureFailure{"X11Capture", 6, "no"};
  video::ScreenCaptureSession session(backend);
  auto result = session.start({1, 10, 10}, 30, false, nullptr, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, 6);
  EXPECT_FALSE(session.isRunning());
  EXPECT_FALSE(session.configuration().has_value());
  EXPECT_FALSE(session.setFrameRate(30).has_value());
}

TEST(CaptureGeneration, NeverHandsOutZero) {
  video::CaptureGeneration generation(UINT32_MAX - 1);
  EXPECT_EQ(generation.next(), UINT32_MAX);
  EXPECT_EQ(generation.next(), 1u);
  EXPECT_EQ(generation.next(), 2u);
  video::CaptureLifecycle lifecycle;
  EXPECT_TRUE(lifecycle.isLive());
  lifecycle.displayAsleep = true;
  EXPECT_FALSE(lifecycle.isLive());
}

}  // namespace
