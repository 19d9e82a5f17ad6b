// The host program on a private Xvfb streams its screen to a trusted test
// phone: a control link, then a video link whose frames the phone
// acknowledges and decodes; pausing stops the frames, resuming brings them
// back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/wait_for.hpp"
#include "support/phone/video_watch.hpp"
#include "x11/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using phone::WatchedVideo;
using phone::watchVideo;
using protocol::ProtocolMessage;

phone::Rgb rgbOf(unsigned long colour) {
  return {int((colour >> 16) & 0xff), int((colour >> 8) & 0xff), int(colour & 0xff)};
}

// The centre of the picture is where the server's pointer sits, drawn in.
constexpr double sampleAt = 0.25;

class HostVideoLinks : public e2e_input::HostFixture {
 protected:

  // A second connection of the same phone, authenticated for video.
  std::unique_ptr<phone::TestPhone> openVideoLink() { return openLink(*control_, protocol::ChannelPurpose::video); }

  std::unique_ptr<phone::TestPhone> control_;
};

// The host with no X display at all.
class HostVideoWithoutDisplay : public HostVideoLinks {
 protected:
  void SetUp() override {
    control_ = startAndAuthenticate();
    ASSERT_TRUE(control_) << log();
  }
};

class HostVideoOnXvfb : public HostVideoLinks {
 protected:
  explicit HostVideoOnXvfb(testsupport::XvfbScreen screen = {}) : xvfb_(screen) {}

  void SetUp() override {
    if (!xvfb_.running()) GTEST_SKIP() << "Xvfb is not available";
    painter_.emplace(xvfb_.name());
    ASSERT_TRUE(painter_->ok());
    painter_->fill(0, 0, 2000, 2000, 0x2040c0);
    environment_["DISPLAY"] = xvfb_.name();
    control_ = startAndAuthenticate();
    ASSERT_TRUE(control_) << log();
  }

  x11test::Xvfb xvfb_;
  std::optional<x11test::Painter> painter_;
};

class HostVideoOnAnOddScreen : public HostVideoOnXvfb {
 protected:
  HostVideoOnAnOddScreen() : HostVideoOnXvfb({1281, 721}) {}
};

// Five seconds of a changing screen, then the last colour held.
void watchColours(phone::TestPhone& phone, x11test::Painter& painter, phone::VideoDecoder& decoder,
                  WatchedVideo& seen, unsigned long& last) {
  const unsigned long colours[] = {0xc02020, 0x20c020, 0x2020c0, 0xe0e020};
  watchVideo(phone, decoder, seen, 5s, {}, [&](int step) {
    if (step % 10) return;
    last = colours[(step / 10) % 4];
    painter.fill(0, 0, 1280, 720, last);
  });
  watchVideo(phone, decoder, seen, 1500ms);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Listening warms the display list and the encoder before any phone asks
// for video: the list is fetched at once, and the encoder's first session
// creation is made, which on a machine without the hardware encoder also
// settles that the first stream goes straight to x264 without probing the
// device again.
TEST_F(HostVideoOnXvfb, ListeningWarmsTheDisplayListAndTheEncoderBeforeAPhoneAsksForVideo) {
  constexpr const char* listReady = "Display list ready in ";
  constexpr const char* encoderReady = "Video encoder ready in ";
  constexpr const char* noHardware = "h264_vaapi unavailable";
  ASSERT_TRUE(testsupport::waitFor([&] {
    const auto text = log();
    return text.find(listReady) != std::string::npos &&
           (text.find(encoderReady) != std::string::npos || text.find(noHardware) != std::string::npos);
  }, 15s)) << log();
  EXPECT_NE(log().find("ms (warm-up)"), std::string::npos);
  EXPECT_EQ(log().find("H.264 encoder started"), std::string::npos) << "no stream runs yet";

  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  WatchedVideo seen;
  watchVideo(*video, decoder, seen, 3s);
  ASSERT_FALSE(seen.configs.empty()) << log();
  EXPECT_FALSE(seen.sequences.empty());
  const auto text = log();
  if (text.find(noHardware) != std::string::npos) {
    EXPECT_EQ(occurrences(text, noHardware), 1u) << text;
  }
}

TEST_F(HostVideoOnXvfb, ThePhoneDecodesTheStreamToTheDrawnColourAndItsPauseStopsTheFrames) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();

  phone::VideoDecoder decoder;
  WatchedVideo seen;
  unsigned long last = 0;
  watchColours(*video, *painter_, decoder, seen, last);
  ASSERT_FALSE(seen.displayLists.empty()) << log();
  ASSERT_FALSE(seen.configs.empty()) << log();
  EXPECT_FALSE(seen.malformed);
  EXPECT_GE(seen.sequences.size(), 5u);
  EXPECT_GE(decoder.pictures(), 5);

  // The last picture is the colour held on the screen.
  const auto sample = decoder.colourAt(sampleAt, sampleAt);
  ASSERT_TRUE(sample.has_value());
  const phone::Rgb want = rgbOf(last);
  {
    SCOPED_TRACE(testing::Message() << "decoded " << sample->r << "," << sample->g << "," << sample->b << " drawn "
                                    << want.r << "," << want.g << "," << want.b);
    EXPECT_NEAR(sample->r, want.r, 40);
    EXPECT_NEAR(sample->g, want.g, 40);
    EXPECT_NEAR(sample->b, want.b, 40);
  }

  // Paused: what was in flight drains, then nothing while the screen changes.
  auto flicker = [&](int step) { painter_->fill(0, 0, 1280, 720, 0x101010u * (step % 8)); };
  video->sendSealed(ProtocolMessage::pauseVideo());
  WatchedVideo draining;
  draining.configured = true;
  watchVideo(*video, decoder, draining, 700ms);
  WatchedVideo paused;
  paused.configured = true;
  watchVideo(*video, decoder, paused, 1500ms, {}, flicker);
  EXPECT_TRUE(paused.sequences.empty());

  video->sendSealed(ProtocolMessage::resumeVideo());
  WatchedVideo resumed;
  resumed.configured = true;
  watchVideo(*video, decoder, resumed, 3s, {}, flicker);
  EXPECT_GE(resumed.sequences.size(), 1u);
  EXPECT_FALSE(resumed.malformed);
}

// A phone that streamed a changing screen and left: a few seconds after its
// stream has ended, the host holds no picture of it.
TEST_F(HostVideoOnXvfb, AfterTheLastStreamEndsTheHostHoldsNoPictures) {
  constexpr const char* released = "No stream runs; 0 bytes of pictures still held";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "stream " << round);
    auto video = openVideoLink();
    ASSERT_TRUE(video) << log();
    phone::VideoDecoder decoder;
    WatchedVideo seen;
    watchVideo(*video, decoder, seen, 1500ms, {}, [&](int step) {
      painter_->fill(0, 0, 1280, 720, 0x203040u + 0x010101u * unsigned(step % 64));
    });
    ASSERT_GE(seen.sequences.size(), 3u) << log();
    const auto before = log().size();
    video->close();
    EXPECT_TRUE(testsupport::waitFor([&] {
      const auto text = log();
      return text.find(released, before) != std::string::npos;
    }, 15s)) << log();
    EXPECT_EQ(log().find("No stream runs;", before), log().find(released, before)) << log();
  }
}

TEST_F(HostVideoOnXvfb, APhoneDrawingThePointerHearsItsShapeAndWhereItsOwnInputPutIt) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  ASSERT_TRUE(video->sendSealed(ProtocolMessage::pointerOverlay()));

  phone::VideoDecoder decoder;
  WatchedVideo seen;
  // The server starts its pointer at the middle of the screen.
  watchVideo(*video, decoder, seen, 5s, [&] { return !seen.shapes.empty() && !seen.positions.empty(); });
  ASSERT_FALSE(seen.shapes.empty()) << log();
  const auto& shape = seen.shapes.front();
  const protocol::Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GT(shape.png.size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), shape.png.begin()));
  EXPECT_GT(shape.size.width, 0);
  ASSERT_FALSE(seen.positions.empty());
  ASSERT_TRUE(seen.positions.front().point.has_value());
  EXPECT_EQ(*seen.positions.front().point, (protocol::Point{640, 360}));
  EXPECT_EQ(seen.positions.front().stamp, 0u);

  // The phone's own click moves the pointer; the feed reports it with the click's stamp.
  ASSERT_TRUE(control_->sendSealed(
      ProtocolMessage::mouseClick({{0.25, 0.25}, protocol::MouseButton::left, 1, std::uint64_t{4242}})));
  auto clicked = [&] {
    return !seen.positions.empty() && seen.positions.back().stamp == 4242 &&
           seen.positions.back().point == protocol::Point{320, 180};
  };
  watchVideo(*video, decoder, seen, 5s, clicked);
  EXPECT_TRUE(clicked()) << log();
}

TEST_F(HostVideoOnXvfb, OnAStillScreenKeyFramesComeAtMostTwoSecondsApartAndAtOnceWhenAsked) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  WatchedVideo seen;
  // Nothing on the screen changes.
  watchVideo(*video, decoder, seen, 7s);
  ASSERT_FALSE(seen.configs.empty()) << log();
  EXPECT_FALSE(seen.malformed);
  ASSERT_GE(seen.keyFrameSentNanos.size(), 4u) << log();
  for (std::size_t i = 1; i < seen.keyFrameSentNanos.size(); ++i)
    EXPECT_LE(seen.keyFrameSentNanos[i] - seen.keyFrameSentNanos[i - 1], 2'000'000'000u) << "key frame " << i;

  // Asked for one, the phone has it at once rather than at the next refresh.
  const auto keys = seen.keyFrameSentNanos.size();
  const auto askedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(video->sendSealed(ProtocolMessage::requestKeyFrame()));
  watchVideo(*video, decoder, seen, 3s, [&] { return seen.keyFrameSentNanos.size() > keys; });
  ASSERT_GT(seen.keyFrameSentNanos.size(), keys);
  EXPECT_LT(std::chrono::steady_clock::now() - askedAt, 1s);
  EXPECT_FALSE(seen.malformed);
}

TEST_F(HostVideoOnAnOddScreen, TheConfigGivesTheSizeOfTheDecodedPicturesAndTheScreensPoints) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  WatchedVideo seen;
  watchVideo(*video, decoder, seen, 5s, [&] { return decoder.pictures() > 0; });
  ASSERT_FALSE(seen.configs.empty()) << log();
  ASSERT_GT(decoder.pictures(), 0) << log();
  const auto& config = seen.configs.back();
  EXPECT_EQ(config.width, static_cast<std::uint32_t>(decoder.width()));
  EXPECT_EQ(config.height, static_cast<std::uint32_t>(decoder.height()));
  EXPECT_EQ(config.width, 1280u);
  EXPECT_EQ(config.height, 720u);
  EXPECT_EQ(config.widthPt, 1281u);
  EXPECT_EQ(config.heightPt, 721u);
}

TEST_F(HostVideoOnXvfb, SelectingTheDisplayAgainAfterAnUnknownOneOrACaptureThatCouldNotStartStreamsAgain) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  WatchedVideo seen;
  watchVideo(*video, decoder, seen, 5s, [&] { return !seen.sequences.empty(); });
  ASSERT_FALSE(seen.displayLists.empty()) << log();
  ASSERT_FALSE(seen.displayLists.front().displays.empty());
  const std::uint32_t display = seen.displayLists.front().displays.front().id;
  // What follows a selection: a text, or a new configuration and frames after it.
  struct Outcome {
    std::vector<std::string> errors;
    bool streams = false;
  };
  auto select = [&](std::uint32_t id) {
    EXPECT_TRUE(video->sendSealed(ProtocolMessage::selectDisplay({id})));
    WatchedVideo after;
    after.configured = true;
    std::optional<std::size_t> framesAtConfig;
    auto done = [&] {
      if (!after.configs.empty() && !framesAtConfig) framesAtConfig = after.sequences.size();
      return !after.errors.empty() || (framesAtConfig && after.sequences.size() > *framesAtConfig);
    };
    // The picture changes, so that a running capture has something to send.
    watchVideo(*video, decoder, after, 3s, done,
               [&](int step) { painter_->fill(0, 0, 64, 64, 0x010101u * static_cast<unsigned>(step % 200)); });
    EXPECT_FALSE(after.malformed);
    return Outcome{after.errors, framesAtConfig && after.sequences.size() > *framesAtConfig};
  };
  const std::vector<std::string> gone{"That display is no longer available."};
  const std::vector<std::string> notStarted{
      "Screen capture didn\u2019t start. Check Screen Recording permission in System Settings."};

  EXPECT_EQ(select(display + 1000).errors, gone) << log();
  const auto back = select(display);
  EXPECT_TRUE(back.errors.empty());
  EXPECT_TRUE(back.streams) << log();

  // With no X client slot left, a new capture cannot start.
  x11test::ClientSlots slots(xvfb_.name());
  ASSERT_GT(slots.takeAll(), 0);
  EXPECT_EQ(select(display + 1000).errors, gone) << log();  // stops the running capture
  slots.takeAll();                                          // and takes its slot too
  {
    // The agent's launcher opens and closes X connections of its own while
    // the host retries it; a slot it frees is taken again at once, so none
    // is left for the capture.
    std::atomic<bool> holding{true};
    std::thread hog([&] {
      while (holding) {
        slots.takeAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_EQ(select(display).errors, notStarted) << log();
    holding = false;
    hog.join();
  }
  slots.release();
  const auto again = select(display);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_TRUE(again.streams) << log();
}

TEST_F(HostVideoWithoutDisplay, AVideoLinkHearsThatNoDisplayIsAvailable) {
  auto video = openVideoLink();
  ASSERT_TRUE(video) << log();
  phone::VideoDecoder decoder;
  WatchedVideo seen;
  watchVideo(*video, decoder, seen, 3s, [&] { return !seen.errors.empty(); });
  ASSERT_FALSE(seen.displayLists.empty()) << log();
  EXPECT_TRUE(seen.displayLists.front().displays.empty());
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors.front(), "No display is available to capture.");
  EXPECT_TRUE(seen.sequences.empty());
}

}  // namespace
