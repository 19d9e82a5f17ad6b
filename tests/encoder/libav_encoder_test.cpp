// Real H.264 from libavcodec, decoded back by libavcodec's own decoder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/h264/annex_b.hpp"
#include "platform/linux/h264/libav_encoder.hpp"
#include "platform/linux/x11/x11_capture.hpp"
#include "platform/linux/x11/x11_display_source.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/phone/video_decoder.hpp"
#include "video/h264_encoder.hpp"
#include "video/picture_changes.hpp"
#include "video/stream_buffers.hpp"
#include "x11/xvfb.hpp"
#include "support/owned_picture.hpp"

namespace {

using platform::h264::LibavSessionFactory;
using platform::h264::LibavStatus;
using video::H264Encoder;

constexpr video::Nanos ms = 1'000'000;

struct Decoded {
  int width = 0;
  int height = 0;
  int r = 0, g = 0, b = 0;  // of the centre pixel
};

// One access unit, parameter sets first, decoded on its own.
std::optional<Decoded> decodeAlone(const video::ParameterSets& sets, const protocol::Bytes& sample) {
  phone::VideoDecoder decoder;
  protocol::VideoConfigPayload config;
  config.sps = sets.sps;
  config.pps = sets.pps;
  decoder.configure(config);
  protocol::VideoFramePayload frame;
  frame.sampleData = sample;
  if (!decoder.decode(frame)) return std::nullopt;
  decoder.flush();
  auto centre = decoder.colourAt(0.5, 0.5);
  if (!centre) return std::nullopt;
  return Decoded{decoder.width(), decoder.height(), centre->r, centre->g, centre->b};
}

video::PixelBuffer solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = b;
    bytes[i + 1] = g;
    bytes[i + 2] = r;
    bytes[i + 3] = 255;
  }
  return testsupport::makePixelBuffer(width, height, std::move(bytes));
}

// Waits for the encoder's callbacks, which come from its output thread.
struct Outputs {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<video::ParameterSets> sets;
  std::vector<H264Encoder::EncodedFrame> frames;

  bool waitForFrames(std::size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return frames.size() >= n; });
  }
  std::expected<void, H264Encoder::EncoderError> start(H264Encoder& encoder, std::int64_t bitRate = 2'000'000) {
    return encoder.start(
        bitRate, 30,
        [this](const protocol::Bytes& sps, const protocol::Bytes& pps) {
          std::lock_guard guard(lock);
          sets.push_back({sps, pps});
        },
        [this](const H264Encoder::EncodedFrame& frame) {
          {
            std::lock_guard guard(lock);
            frames.push_back(frame);
          }
          changed.notify_all();
        });
  }
};

bool hasNalType(const protocol::Bytes& avcc, int type) {
  std::size_t i = 0;
  while (i + 5 <= avcc.size()) {
    const std::size_t n = (std::size_t(avcc[i]) << 24) | (std::size_t(avcc[i + 1]) << 16) |
                          (std::size_t(avcc[i + 2]) << 8) | avcc[i + 3];
    if ((avcc[i + 4] & 0x1f) == type) return true;
    i += 4 + n;
  }
  return false;
}

// The two ways the host codes: x264, and VA-API where a render node opens.
// Each stream check below runs on both; the hardware one is skipped, with
// the reason, on a machine without a VA-API device.
enum class Path { x264, vaapi };

// Only the one path: the encoder's fallback from hardware to x264 would
// otherwise hide a hardware path that failed.
class OnePath final : public video::CompressionSessionFactory {
 public:
  explicit OnePath(Path path) : path_(path) {}
  std::expected<std::unique_ptr<video::CompressionSession>, std::int32_t> create(
      const video::CompressionSettings& settings, bool lowLatency,
      video::CompressionSession::OutputHandler handler) override {
    if (lowLatency != (path_ == Path::vaapi)) return std::unexpected(-1);
    return factory_.create(settings, lowLatency, std::move(handler));
  }

 private:
  Path path_;
  LibavSessionFactory factory_;
};

// A stream small enough to open a codec for in passing.
video::CompressionSettings smallStream() {
  video::CompressionSettings settings;
  settings.width = 64;
  settings.height = 64;
  settings.averageBitRate = 1'000'000;
  settings.expectedFrameRate = 30;
  settings.maxKeyFrameInterval = 60;
  return settings;
}

class LibavEncoderPaths : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (GetParam() != Path::vaapi) return;
    auto opened =
        LibavSessionFactory().create(smallStream(), true, [](std::int32_t, const video::CompressedSample*) {});
    if (!opened)
      GTEST_SKIP() << "h264_vaapi did not open on " << LibavSessionFactory::Options{}.vaapiDevice << " (status "
                   << opened.error() << "): no VA-API render node here";
  }
  bool hardware() const { return GetParam() == Path::vaapi; }
  OnePath factory{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Paths, LibavEncoderPaths, ::testing::Values(Path::x264, Path::vaapi),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return info.param == Path::x264 ? "x264" : "vaapi";
                         });

TEST_P(LibavEncoderPaths, KeyFrameDecodesToTheRightSizeAndColourAndRequestsGiveIdrs) {
  platform::SystemClock clock;
  const auto booked = video::StreamBuffers::shared().held();
  auto encoder = std::make_shared<H264Encoder>(320, 240, factory, clock);
  Outputs out;
  ASSERT_TRUE(out.start(*encoder).has_value());

  auto red = solid(320, 240, 230, 20, 20);
  video::Nanos t = 1'000 * ms;
  encoder->encode(red, t, 3);
  ASSERT_TRUE(out.waitForFrames(1));
  for (int i = 1; i <= 4; ++i) encoder->encode(solid(320, 240, 230, 20 + i, 20), t + i * 33 * ms, std::nullopt);
  ASSERT_TRUE(out.waitForFrames(5));
  encoder->requestKeyFrame();
  ASSERT_TRUE(out.waitForFrames(6));
  encoder->stop();

  std::lock_guard guard(out.lock);
  ASSERT_EQ(out.sets.size(), 1u);  // announced once: x264 keeps them
  EXPECT_EQ(out.sets[0].sps.at(0) & 0x1f, 7);
  EXPECT_EQ(out.sets[0].pps.at(0) & 0x1f, 8);
  const int profile = out.sets[0].sps.at(1);
  EXPECT_EQ(profile, hardware() ? 100 : 77);  // high on the hardware path, else main

  const auto& first = out.frames[0];
  EXPECT_TRUE(first.isKeyFrame);
  EXPECT_TRUE(hasNalType(first.sampleData, 5));
  EXPECT_FALSE(hasNalType(first.sampleData, 7));  // parameter sets travel apart
  EXPECT_EQ(first.inputsApplied, 3u);
  EXPECT_EQ(first.captureNanos, t);
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(out.frames[static_cast<std::size_t>(i)].isKeyFrame);
  EXPECT_TRUE(out.frames[5].isKeyFrame);
  EXPECT_TRUE(hasNalType(out.frames[5].sampleData, 5));
  EXPECT_EQ(out.frames[5].captureNanos, t + 4 * 33 * ms + ms);

  auto decoded = decodeAlone(out.sets[0], first.sampleData);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 240);
  EXPECT_NEAR(decoded->r, 230, 20);
  EXPECT_NEAR(decoded->g, 20, 20);
  EXPECT_NEAR(decoded->b, 20, 20);

  const auto stats = encoder->takeStats();
  EXPECT_EQ(stats.framesIn, 6);
  EXPECT_EQ(stats.framesOut, 6);
  EXPECT_EQ(stats.keyFrames, 2);
  EXPECT_GT(stats.encodeNanos, 0u);
  // The stopped session's converted planes are off the books.
  EXPECT_EQ(video::StreamBuffers::shared().held(), booked);
}

TEST_P(LibavEncoderPaths, KeyFramesAtMostTwoSecondsApartOnASlowScreen) {
  platform::SystemClock clock;
  auto encoder = std::make_shared<H264Encoder>(64, 64, factory, clock);
  Outputs out;
  ASSERT_TRUE(out.start(*encoder).has_value());
  auto picture = solid(64, 64, 10, 200, 10);
  // Pictures 900 ms apart: the fourth would be 2.7 s after the first key
  // frame, so the third is the next one.
  for (int i = 0; i < 4; ++i) encoder->encode(picture, 1'000 * ms + static_cast<video::Nanos>(i) * 900 * ms, {});
  ASSERT_TRUE(out.waitForFrames(4));
  encoder->setBitRate(500'000);  // applied between pictures
  encoder->encode(picture, 5'000 * ms, {});
  ASSERT_TRUE(out.waitForFrames(5));
  encoder->stop();
  std::lock_guard guard(out.lock);
  EXPECT_TRUE(out.frames[0].isKeyFrame);
  EXPECT_FALSE(out.frames[1].isKeyFrame);
  EXPECT_TRUE(out.frames[2].isKeyFrame);
  EXPECT_FALSE(out.frames[3].isKeyFrame);
}

TEST_P(LibavEncoderPaths, ACaptureSlowerThanItsRateKeepsKeyFramesWithinTwoSeconds) {
  platform::SystemClock clock;
  auto encoder = std::make_shared<H264Encoder>(64, 64, factory, clock);
  Outputs out;
  ASSERT_TRUE(out.start(*encoder).has_value());  // 30 fps: 60 pictures a key frame
  // 45 ms apart: 2 s is reached by time, between two pictures.
  constexpr int pictures = 100;
  for (int i = 0; i < pictures; ++i) {
    const video::Nanos at = 1'000 * ms + static_cast<video::Nanos>(i) * 45 * ms;
    encoder->encode(solid(64, 64, 10, static_cast<std::uint8_t>(i), 10), at, {});
  }
  ASSERT_TRUE(out.waitForFrames(pictures));
  encoder->stop();
  std::lock_guard guard(out.lock);
  std::vector<std::uint64_t> keys;
  for (const auto& f : out.frames)
    if (f.isKeyFrame) keys.push_back(f.captureNanos);
  ASSERT_GE(keys.size(), 3u);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    EXPECT_LE(keys[i] - keys[i - 1], 2'000 * ms) << i;
    EXPECT_GE(keys[i] - keys[i - 1], 1'900 * ms) << i;
  }
}

// Live pictures given faster than the encoder takes them: the ones still
// waiting give way to newer ones, but the newest always comes out, and a
// key-frame mark on a picture that gave way passes to the one that took its
// place. A 1080p picture keeps the encoder busy long enough for some to wait,
// and is converted in bands.
TEST_P(LibavEncoderPaths, NewestLivePicturesReplaceWaitingOnesAndTheLastComesOut) {
  platform::SystemClock clock;
  auto encoder = std::make_shared<H264Encoder>(1920, 1080, factory, clock);
  Outputs out;
  ASSERT_TRUE(out.start(*encoder).has_value());
  const video::Nanos t = 1'000 * ms;
  constexpr int pictures = 12;
  for (int i = 0; i < pictures; ++i) {
    if (i == 6) encoder->markNextKeyFrame();
    encoder->encodeNewest(solid(1920, 1080, std::uint8_t(20 * i), 90, 160), t + i * 16 * ms, std::nullopt);
  }
  encoder->stop();  // completes what was accepted

  std::lock_guard guard(out.lock);
  ASSERT_FALSE(out.frames.empty());
  EXPECT_LE(out.frames.size(), std::size_t(pictures));
  EXPECT_EQ(out.frames.back().captureNanos, std::uint64_t(t + (pictures - 1) * 16 * ms));
  for (std::size_t i = 1; i < out.frames.size(); ++i) EXPECT_GT(out.frames[i].captureNanos, out.frames[i - 1].captureNanos);
  EXPECT_TRUE(out.frames.front().isKeyFrame);
  int keyFramesAfterTheMark = 0;
  for (const auto& frame : out.frames)
    if (frame.captureNanos >= std::uint64_t(t + 6 * 16 * ms) && frame.isKeyFrame) ++keyFramesAfterTheMark;
  EXPECT_EQ(keyFramesAfterTheMark, 1);
  ASSERT_EQ(out.sets.size(), 1u);
  const auto decoded = decodeAlone(out.sets[0], out.frames.front().sampleData);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 1920);
  EXPECT_NEAR(decoded->b, 160, 16);
  EXPECT_NEAR(decoded->g, 90, 16);
}

// Rows of colours: `colourOf(row)` is 0xRRGGBB.
template <typename ColourOf>
video::PixelBuffer rowsOf(int width, int height, ColourOf colourOf) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t rgb = colourOf(y);
    for (int x = 0; x < width; ++x) {
      auto* px = bytes.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      px[0] = std::uint8_t(rgb);
      px[1] = std::uint8_t(rgb >> 8);
      px[2] = std::uint8_t(rgb >> 16);
      px[3] = 255;
    }
  }
  return testsupport::makePixelBuffer(width, height, std::move(bytes));
}

// The picture as a capture that reports `changed` rows hands it out.
video::PixelBuffer numbered(const video::PixelBuffer& base, const std::shared_ptr<video::PictureChanges>& changes,
                            video::RowBands changed) {
  struct Numbered {
    video::Picture picture;
    video::PixelBuffer base;
  };
  auto owned = std::make_shared<Numbered>();
  owned->base = base;
  owned->picture = *base;
  owned->picture.serial = changes->record(std::move(changed));
  owned->picture.changes = changes;
  return video::PixelBuffer(owned, &owned->picture);
}

video::RowBands changedRows(int height, int top, int count) {
  video::RowBands rows(height);
  rows.addRows(top, count);
  return rows;
}

// The encoder keeps its converted planes and converts again only the rows the
// capture says changed since the picture they were made from; a picture of
// another capture, or one whose changes are no longer known, is converted whole.
TEST_P(LibavEncoderPaths, OnlyRowsTheCaptureReportsChangedAreConvertedAgain) {
  constexpr int width = 1280, height = 720;
  constexpr std::uint32_t red = 0xff0000, blue = 0x0000ff, green = 0x00ff00, yellow = 0xffff00;
  platform::SystemClock clock;
  auto encoder = std::make_shared<H264Encoder>(width, height, factory, clock);
  Outputs out;
  ASSERT_TRUE(out.start(*encoder, 8'000'000).has_value());
  auto first = std::make_shared<video::PictureChanges>(height);
  auto second = std::make_shared<video::PictureChanges>(height);
  auto all = [] {
    video::RowBands rows(height);
    rows.addAll();
    return rows;
  };
  auto wholly = [](std::uint32_t rgb) { return rowsOf(width, height, [rgb](int) { return rgb; }); };
  struct Step {
    const char* name;
    video::PixelBuffer picture;
    std::uint32_t top, middle, bottom;  // expected at rows 8, 200 and 600
  };
  std::vector<Step> steps;
  steps.push_back({"first picture", numbered(wholly(red), first, all()), red, red, red});
  steps.push_back({"bottom half changed",
                   numbered(rowsOf(width, height, [](int y) { return y < 352 ? red : blue; }), first,
                            changedRows(height, 352, 368)),
                   red, red, blue});
  // Green everywhere, but only the first band reported: the rest stays as converted.
  steps.push_back({"one band reported", numbered(wholly(green), first, changedRows(height, 0, 16)), green, red, blue});
  steps.push_back({"another capture", numbered(wholly(green), second, all()), green, green, green});
  for (std::size_t i = 0; i < video::PictureChanges::kept; ++i) second->record(video::RowBands(height));
  steps.push_back({"changes no longer known", numbered(wholly(yellow), second, video::RowBands(height)), yellow,
                   yellow, yellow});

  phone::VideoDecoder decoder;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    encoder->encode(steps[i].picture, video::Nanos(i + 1) * 20 * ms, {});
    ASSERT_TRUE(out.waitForFrames(i + 1));
    protocol::VideoFramePayload frame;
    {
      std::lock_guard guard(out.lock);
      if (i == 0) {
        protocol::VideoConfigPayload config;
        config.sps = out.sets.at(0).sps;
        config.pps = out.sets.at(0).pps;
        decoder.configure(config);
      }
      frame.sampleData = out.frames[i].sampleData;
    }
    ASSERT_TRUE(decoder.decode(frame));
    auto near = [&](double y, std::uint32_t rgb) {
      const auto colour = decoder.colourAt(0.5, y / height);
      ASSERT_TRUE(colour);
      EXPECT_NEAR(colour->r, int(rgb >> 16), 40) << "at row " << y;
      EXPECT_NEAR(colour->g, int((rgb >> 8) & 0xff), 40) << "at row " << y;
      EXPECT_NEAR(colour->b, int(rgb & 0xff), 40) << "at row " << y;
    };
    near(8, steps[i].top);
    near(200, steps[i].middle);
    near(600, steps[i].bottom);
  }
  encoder->stop();
}

TEST(LibavEncoder, OddSizesAndMissingHardware) {
  LibavSessionFactory::Options options;
  options.allowHardware = false;
  LibavSessionFactory factory(options);
  auto hardware = factory.create({}, true, {});
  EXPECT_FALSE(hardware.has_value());
  platform::SystemClock clock;
  auto encoder = std::make_shared<H264Encoder>(101, 75, factory, clock);
  Outputs out;
  ASSERT_TRUE(out.start(*encoder).has_value());
  // What the phone is told is the size it decodes.
  EXPECT_EQ(encoder->codedSize(), (video::PictureSize{100, 74}));
  encoder->encode(solid(101, 75, 0, 0, 255), 10 * ms, {});
  ASSERT_TRUE(out.waitForFrames(1));
  encoder->stop();
  std::lock_guard guard(out.lock);
  auto decoded = decodeAlone(out.sets.at(0), out.frames[0].sampleData);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 100);
  EXPECT_EQ(decoded->height, 74);
  EXPECT_NEAR(decoded->b, 255, 25);
}

TEST(AnnexB, SplitsOnThreeAndFourByteStartCodes) {
  const protocol::Bytes stream{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x09, 0xF0,
                               0, 0, 1, 0x65, 0x01, 0x02};
  auto unit = platform::h264::splitAccessUnit(stream);
  EXPECT_EQ(unit.sps, (protocol::Bytes{0x67, 0xAA}));
  EXPECT_EQ(unit.pps, (protocol::Bytes{0x68, 0xBB}));
  EXPECT_TRUE(unit.hasIdr);
  EXPECT_EQ(unit.lengthPrefixed, (protocol::Bytes{0, 0, 0, 3, 0x65, 0x01, 0x02}));
  EXPECT_TRUE(platform::h264::splitAnnexB(protocol::Bytes{0x65, 1}).empty());
}

// The whole way: Xvfb pixels through capture and the encoder into a decoder.
TEST(CaptureToH264, DrawnColourSurvivesEncoding) {
  x11test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.running());
  x11test::Painter painter(xvfb.name());
  painter.fill(0, 0, 1280, 720, 0x00c000);
  auto source = platform::x11::X11DisplaySource::open(xvfb.name(), [](std::function<void()> f) { f(); });
  ASSERT_NE(source, nullptr);
  std::optional<video::CaptureDisplay> display;
  source->fetchShareableContent([&](video::ContentResult r) { display = r->displays.at(0); });
  ASSERT_TRUE(display);

  platform::SystemClock clock;
  LibavSessionFactory factory;
  auto encoder = std::make_shared<H264Encoder>(display->width, display->height, factory, clock);
  Outputs out;
  ASSERT_TRUE(out.start(*encoder).has_value());
  platform::x11::X11CaptureBackend backend(xvfb.name());
  video::ScreenCaptureSession session(backend);
  ASSERT_TRUE(session
                  .start(*display, 30, false,
                         [encoder](const video::PixelBuffer& p, video::Nanos t) { encoder->encode(p, t, {}); },
                         nullptr)
                  .has_value());
  ASSERT_TRUE(out.waitForFrames(1));
  session.stop();
  encoder->stop();

  std::lock_guard guard(out.lock);
  auto decoded = decodeAlone(out.sets.at(0), out.frames[0].sampleData);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 1280);
  EXPECT_EQ(decoded->height, 720);
  EXPECT_NEAR(decoded->r, 0, 25);
  EXPECT_NEAR(decoded->g, 0xc0, 25);
  EXPECT_NEAR(decoded->b, 0, 25);
}

// The threads of this process that hand coded pictures out.
std::set<std::string> outputThreads() {
  std::set<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "encoder.output") found.insert(task.path().filename().string());
  }
  return found;
}

// The codec of a stream that ended is taken over by the next stream of the
// same size, which must see nothing of the stream before: its first picture
// is a key frame with parameter sets, showing its own content, at its own
// times even when they are earlier than the last stream's, and it is handed
// out by the thread that served the stream before. Another size gets a codec
// of its own, and the one it displaces ends with its thread, as does the
// last once nobody took it in time.
TEST(LibavEncoderTakeOver, TheNextStreamOfTheSameSizeStartsAfreshOnTheCodecLeftBehind) {
  support::CapturingLogSink log;
  platform::SystemClock clock;
  OnePath factory{Path::x264};
  const auto booked = video::StreamBuffers::shared().held();
  const auto takenOver = [&] {
    std::size_t count = 0;
    for (const auto& line : log.messages("Encoder"))
      if (line.find("taken over") != std::string::npos) ++count;
    return count;
  };

  struct Stream {
    int width, height;
    std::uint8_t r, g, b;
    video::Nanos firstTime;
    std::size_t takenOverAfter;
  };
  const Stream streams[] = {
      {320, 240, 230, 20, 20, 10'000 * ms, 0},  // opens x264
      {320, 240, 20, 20, 230, 1'000 * ms, 1},   // takes it over, with earlier times
      {320, 240, 20, 230, 20, 2'000 * ms, 2},   // and again
      {640, 480, 230, 230, 20, 3'000 * ms, 2},  // another size: a codec of its own
  };
  std::set<std::string> firstThread;
  for (const auto& stream : streams) {
    SCOPED_TRACE(testing::Message() << stream.width << "x" << stream.height << " from " << stream.firstTime / ms);
    auto encoder = std::make_shared<H264Encoder>(stream.width, stream.height, factory, clock);
    Outputs out;
    ASSERT_TRUE(out.start(*encoder).has_value());
    for (int i = 0; i < 3; ++i)
      encoder->encode(solid(stream.width, stream.height, stream.r, stream.g, static_cast<std::uint8_t>(stream.b + i)),
                      stream.firstTime + i * 33 * ms, std::nullopt);
    ASSERT_TRUE(out.waitForFrames(3));
    // The thread names itself once it runs; it has handed frames out by now.
    if (firstThread.empty()) firstThread = outputThreads();
    ASSERT_EQ(firstThread.size(), 1u);
    if (stream.width == 320) {
      EXPECT_EQ(outputThreads(), firstThread);
    }
    encoder->stop();
    EXPECT_EQ(takenOver(), stream.takenOverAfter);

    std::lock_guard guard(out.lock);
    ASSERT_EQ(out.sets.size(), 1u);
    const auto& first = out.frames[0];
    EXPECT_TRUE(first.isKeyFrame);
    EXPECT_TRUE(hasNalType(first.sampleData, 5));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.frames[std::size_t(i)].captureNanos, stream.firstTime + i * 33 * ms);
    EXPECT_FALSE(out.frames[1].isKeyFrame);
    auto decoded = decodeAlone(out.sets[0], first.sampleData);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, stream.width);
    EXPECT_EQ(decoded->height, stream.height);
    EXPECT_NEAR(decoded->r, stream.r, 20);
    EXPECT_NEAR(decoded->g, stream.g, 20);
    EXPECT_NEAR(decoded->b, stream.b, 20);
    // A codec waiting to be taken over holds no converted planes.
    EXPECT_EQ(video::StreamBuffers::shared().held(), booked);
  }
  // The 640x480 codec waits alone; after its second nobody took it.
  EXPECT_EQ(outputThreads().size(), 1u);
  EXPECT_NE(outputThreads(), firstThread);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!outputThreads().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(outputThreads().empty());
}

// A machine whose hardware path failed is not asked again on every stream
// (each try opens the device and an X connection), only once its wait is
// over; x264 serves meanwhile.
TEST(LibavEncoderHardware, AMissingDeviceIsLookedForAgainOnlyAfterItsWait) {
  const auto settings = smallStream();
  const auto none = [](std::int32_t, const video::CompressedSample*) {};
  struct Case {
    const char* what;
    std::chrono::milliseconds retry;
    std::size_t looks;  // of three streams
  } cases[] = {{"within the wait", std::chrono::minutes(1), 1}, {"no wait", std::chrono::milliseconds(0), 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::CapturingLogSink log;
    LibavSessionFactory::Options options;
    options.vaapiDevice = "/nonexistent/renderD999";
    options.hardwareRetry = c.retry;
    LibavSessionFactory factory(options);
    for (int stream = 0; stream < 3; ++stream) {
      const auto hardware = factory.create(settings, true, none);
      ASSERT_FALSE(hardware.has_value());
      EXPECT_TRUE(hardware.error() == static_cast<std::int32_t>(LibavStatus::deviceUnavailable) ||
                  hardware.error() == static_cast<std::int32_t>(LibavStatus::encoderUnavailable))
          << hardware.error();
      EXPECT_TRUE(factory.create(settings, false, none).has_value());
    }
    std::size_t looks = 0;
    for (const auto& line : log.messages("Encoder"))
      if (line.starts_with("h264_vaapi unavailable")) ++looks;
    EXPECT_EQ(looks, c.looks);
  }
}

}  // namespace
