// The cursor shape reader, the posted-pointer history and the capture
// session's own rules.
#include <gtest/gtest.h>

#include "platform/linux/x11/x11_cursor_source.hpp"
#include "platform/linux/x11/x11_pointer_platform.hpp"
#include "video/capture_session.hpp"
#include "video/pointer_shape.hpp"
#include "x11/xvfb.hpp"
#include "support/owned_picture.hpp"

namespace {

using protocol::Point;
using video::Nanos;

// Checks the pointer path against a private X server, from the cursor's pixels to a fingerprinted
// shape and a PNG, and then the capture session against fakes. The fake backend hands out streams
// that write to one shared log. A started stream leaves its handlers in that log, so a test plays
// the stream's part by calling them and reads back what the session asked for. The fakes call back
// on the test's own thread, so plain counters are enough.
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
  // The image must change the fingerprint, just as two reads of one cursor must not.
  painter.setRootCursor(68);  // XC_left_ptr
  auto changed = reader.read();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->fingerprint, first->fingerprint);
}

TEST(X11PointerPlatform, ThePngOfACursorUndoesItsPremultipliedAlpha) {
  struct Case {
    std::uint32_t argb;
    std::vector<std::uint8_t> rgba;
  };
  // Each colour channel is divided by alpha and rounded. For 0x80402000 alpha is 128: red 64 * 255
  // / 128 = 127.5 gives 0x80, green 32 gives 63.75 and so 0x40. With alpha 1 the quotient for 255
  // is 65025, which is held at 255, and alpha 0 must give zeros without a division.
  const Case cases[] = {
      {0x00000000, {0, 0, 0, 0}},
      {0xff102030, {0x10, 0x20, 0x30, 0xff}},
      {0x80402000, {0x80, 0x40, 0x00, 0x80}},  // half transparent: channels doubled
      {0x01ffffff, {0xff, 0xff, 0xff, 0x01}},  // out-of-range premultiplied values stay in range
  };
  for (const auto& c : cases) {
    video::CursorImage image{1, 1, 0, 0, {c.argb}};
    EXPECT_EQ(platform::x11::straightRGBA(image), c.rgba) << std::hex << c.argb;
  }

  x11test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.running());
  auto pointer = platform::x11::X11PointerPlatform::open(xvfb.name());
  ASSERT_NE(pointer, nullptr);
  auto shape = pointer->readShape();
  ASSERT_TRUE(shape);
  auto png = pointer->encodePNG(shape->image);
  // The checks below read up to byte 23, so a shorter result has to fail here.
  ASSERT_TRUE(png && png->size() > 24);
  // The PNG's header carries the cursor's size.
  auto be32 = [&](std::size_t at) {
    // Each byte is widened to unsigned first: as a plain int, a byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    return std::uint32_t((*png)[at]) << 24 | std::uint32_t((*png)[at + 1]) << 16 | std::uint32_t((*png)[at + 2]) << 8 |
           (*png)[at + 3];
  };
  EXPECT_EQ(be32(16), static_cast<std::uint32_t>(shape->image.width));
  EXPECT_EQ(be32(20), static_cast<std::uint32_t>(shape->image.height));
  EXPECT_FALSE(pointer->encodePNG(video::CursorImage{}).has_value());
  // Nothing has moved the pointer, so it is still at the middle of the 1280 x 720 screen.
  EXPECT_EQ(pointer->currentLocation(), (protocol::Point{640, 360}));
}

// Hands the reader whatever image the test last put in, so one reader can be taken through several
// cursors. An empty optional means there is no cursor.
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
  // A 2 x 1 image needs two pixels and has one: the reader must refuse it rather than read past
  // the end.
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
  // The same four pixels as 4 x 1 instead of 2 x 2: this differs only if the size goes into the
  // fingerprint too, not just the pixel data.
  auto shapeChanged = base;
  shapeChanged.width = 4;
  shapeChanged.height = 1;
  for (const auto& other : {hot, pixel, shapeChanged})
    EXPECT_NE(video::pointerShapeFingerprint(other), shape->fingerprint);
}

// A stream that records what the session asks of it.
struct StreamLog {
  int updates = 0;
  int stops = 0;
  // Both handlers stay empty until a start succeeds, so a test may call them only after that.
  video::CaptureStream::SampleHandler onSample;
  video::CaptureStream::StopHandler onStop;
  // When set, the start fails with this value before it stores either handler.
  std::optional<video::CaptureFailure> failStart;
};

// Writes to a log it does not own. The log belongs to the backend, so the counts can still be read
// once the session has let go of the stream.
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

// Keeps a copy of every configuration asked for. All its streams share the one log, so their
// counts add up.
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
  // The second number is eleven times the rate: 60 gives 660, and 10/660 is 1/66, slightly shorter
  // than 1/60. Rates of zero or less count as 1 and give 11, which keeps the second number above
  // zero.
  EXPECT_EQ(video::minimumFrameInterval(60), (video::FrameInterval{10, 660}));
  EXPECT_EQ(video::minimumFrameInterval(0), (video::FrameInterval{10, 11}));
  EXPECT_EQ(video::minimumFrameInterval(-3), (video::FrameInterval{10, 11}));

  FakeBackend backend;
  video::ScreenCaptureSession session(backend);
  // Before a start there is no stream to change, so the call has to report an error.
  EXPECT_EQ(session.setShowsCursor(false).error(), video::captureFailure(video::CaptureError::streamCreationFailed));

  int frames = 0;
  std::optional<video::CaptureFailure> stopped;
  ASSERT_TRUE(session
                  .start({7, 1440, 900}, 120, true, [&](const video::PixelBuffer&, Nanos) { ++frames; },
                         [&](const std::optional<video::CaptureFailure>& f) { stopped = f; })
                  .has_value());
  // A reference into the backend's vector: it holds only as long as no further stream is made.
  const auto& c = backend.made.at(0);
  EXPECT_EQ(c.width, 1440);
  EXPECT_EQ(c.height, 900);
  EXPECT_EQ(c.minimumFrameInterval, (video::FrameInterval{10, 1320}));
  EXPECT_EQ(c.queueDepth, 3);
  EXPECT_TRUE(c.showsCursor);

  auto picture = testsupport::makePixelBuffer(1, 1, {0, 0, 0, 0});
  // Of these four samples only the last is delivered: the others lack a picture, are of another
  // type or have their flag false. Both the callback and the session's own count must leave them
  // out.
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

  // The stream has already reported its own end, yet the first stop still reaches it. The second
  // finds nothing to stop, so the count stays at 1.
  session.stop();
  session.stop();
  EXPECT_EQ(backend.log.stops, 1);
  EXPECT_TRUE(session.configuration().has_value());  // kept after stop
}

TEST(ScreenCaptureSession, FailedStartRecordsNothing) {
  FakeBackend backend;
  backend.log.failStart = video::CaptureFailure{"X11Capture", 6, "no"};
  video::ScreenCaptureSession session(backend);
  // Null callbacks do here, as the fake refuses before it takes either.
  auto result = session.start({1, 10, 10}, 30, false, nullptr, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, 6);
  EXPECT_FALSE(session.isRunning());
  EXPECT_FALSE(session.configuration().has_value());
  EXPECT_FALSE(session.setFrameRate(30).has_value());
}

TEST(CaptureGeneration, NeverHandsOutZero) {
  // The seed counts as the last number used. The next is UINT32_MAX, and the one after would wrap
  // to 0, so it is skipped and 1 follows.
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
